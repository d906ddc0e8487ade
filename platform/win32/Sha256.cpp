#include "platform/Sha256.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <limits>

namespace platform {

bool Sha256(const std::uint8_t* data, std::size_t length, Sha256Digest& digest) {
    if (data == nullptr && length > 0) return false;
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(
            BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
        return false;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
    // BCryptHashData takes at most 4 GB a call.
    for (std::size_t done = 0; ok && done < length;) {
        const std::size_t part =
            std::min<std::size_t>(length - done, std::numeric_limits<ULONG>::max());
        ok = BCRYPT_SUCCESS(
            BCryptHashData(hash, const_cast<PUCHAR>(data + done), static_cast<ULONG>(part), 0));
        done += part;
    }
    if (ok)
        ok = BCRYPT_SUCCESS(
            BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
    if (hash != nullptr) BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return ok;
}

}  // namespace platform
