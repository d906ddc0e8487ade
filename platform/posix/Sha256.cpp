#include "platform/Sha256.h"

#include <nettle/sha2.h>

#include <array>

namespace platform {

bool Sha256Of(const Sha256Source& source, Sha256Digest& digest) {
    sha256_ctx context;
    sha256_init(&context);
    std::array<std::uint8_t, 64 * 1024> buffer;
    for (;;) {
        const long got = source(buffer.data(), buffer.size());
        if (got < 0) return false;
        if (got == 0) break;
        sha256_update(&context, static_cast<std::size_t>(got), buffer.data());
    }
    sha256_digest(&context, static_cast<unsigned>(digest.size()), digest.data());
    return true;
}

}  // namespace platform
