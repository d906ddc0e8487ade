#include "image/ImageDigest.h"

#include <sodium.h>

struct ImageDigester::Blake2bState {
    crypto_generichash_state state;
    bool ok = false;
};

std::string ImageDigest::Sha256Hex() const {
    return complete ? platform::Sha256Hex(sha256) : std::string();
}

ImageDigester::ImageDigester() : m_blake2b(std::make_unique<Blake2bState>()) {
    m_blake2b->ok = SodiumReady() && crypto_generichash_init(&m_blake2b->state, nullptr, 0,
                                                             Blake2b512{}.size()) == 0;
}

ImageDigester::~ImageDigester() = default;

void ImageDigester::Add(const std::uint8_t* data, std::size_t length) {
    m_sha256.Add(data, length);
    if (m_blake2b->ok)
        m_blake2b->ok = crypto_generichash_update(&m_blake2b->state, data, length) == 0;
    m_bytes += length;
}

ImageDigest ImageDigester::Finish() {
    ImageDigest digest;
    digest.bytes = m_bytes;
    const bool sha256 = m_sha256.Finish(digest.sha256);
    const bool blake2b =
        m_blake2b->ok && crypto_generichash_final(&m_blake2b->state, digest.blake2b.data(),
                                                  digest.blake2b.size()) == 0;
    digest.complete = sha256 && blake2b && !m_failed;
    return digest;
}

ImageDigest DigestOf(const std::uint8_t* data, std::size_t length) {
    ImageDigester digester;
    digester.Add(data, length);
    return digester.Finish();
}
