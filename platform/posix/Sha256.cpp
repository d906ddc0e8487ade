#include "platform/Sha256.h"

#include <nettle/sha2.h>

namespace platform {

bool Sha256(const std::uint8_t* data, std::size_t length, Sha256Digest& digest) {
    if (data == nullptr && length > 0) return false;
    sha256_ctx context;
    sha256_init(&context);
    if (length > 0) sha256_update(&context, length, data);
    sha256_digest(&context, static_cast<unsigned>(digest.size()), digest.data());
    return true;
}

}  // namespace platform
