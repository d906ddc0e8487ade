#include "platform/Sha256.h"

#include <nettle/sha2.h>

namespace platform {

struct Sha256Stream::State {
    sha256_ctx context;
};

Sha256Stream::Sha256Stream() : m_state(std::make_unique<State>()) {
    sha256_init(&m_state->context);
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::Add(const std::uint8_t* data, std::size_t length) {
    if (length > 0) sha256_update(&m_state->context, length, data);
}

bool Sha256Stream::Finish(Sha256Digest& digest) {
    sha256_digest(&m_state->context, static_cast<unsigned>(digest.size()), digest.data());
    return true;
}

}  // namespace platform
