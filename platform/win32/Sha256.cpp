#include "platform/Sha256.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

namespace platform {

struct Sha256Stream::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = false;
};

Sha256Stream::Sha256Stream() : m_state(std::make_unique<State>()) {
    State& s = *m_state;
    s.ok = BCRYPT_SUCCESS(
               BCryptOpenAlgorithmProvider(&s.algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
           BCRYPT_SUCCESS(BCryptCreateHash(s.algorithm, &s.hash, nullptr, 0, nullptr, 0, 0));
}

Sha256Stream::~Sha256Stream() {
    if (m_state->hash != nullptr) BCryptDestroyHash(m_state->hash);
    if (m_state->algorithm != nullptr) BCryptCloseAlgorithmProvider(m_state->algorithm, 0);
}

void Sha256Stream::Add(const std::uint8_t* data, std::size_t length) {
    State& s = *m_state;
    // BCryptHashData takes at most a ULONG at a time.
    while (s.ok && length > 0) {
        const ULONG part = static_cast<ULONG>(length > 0x40000000u ? 0x40000000u : length);
        s.ok = BCRYPT_SUCCESS(BCryptHashData(s.hash, const_cast<PUCHAR>(data), part, 0));
        data += part;
        length -= part;
    }
}

bool Sha256Stream::Finish(Sha256Digest& digest) {
    State& s = *m_state;
    return s.ok && BCRYPT_SUCCESS(BCryptFinishHash(s.hash, digest.data(),
                                                   static_cast<ULONG>(digest.size()), 0));
}

}  // namespace platform
