#include "image/ImageDigest.h"

std::string ImageDigest::Sha256Hex() const {
    return complete ? platform::Sha256Hex(sha256) : std::string();
}

void ImageDigester::Add(const std::uint8_t* data, std::size_t length) {
    m_sha256.Add(data, length);
    m_bytes += length;
}

ImageDigest ImageDigester::Finish() {
    ImageDigest digest;
    digest.bytes = m_bytes;
    digest.complete = m_sha256.Finish(digest.sha256) && !m_failed;
    return digest;
}

ImageDigest DigestOf(const std::uint8_t* data, std::size_t length) {
    ImageDigester digester;
    digester.Add(data, length);
    return digester.Finish();
}
