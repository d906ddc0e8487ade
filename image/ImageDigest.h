#pragma once
// What a run read of an image file: its length, its SHA-256 and the
// BLAKE2b-512 hash its minisign signature signs, taken from the very bytes
// the loader parsed while it read them. The report and the image's approval
// then name what was loaded, not what the file holds by the time someone
// looks again.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "image/Minisign.h"
#include "platform/Sha256.h"

struct ImageDigest {
    bool complete = false;  // every byte of the file was read and hashed
    std::uint64_t bytes = 0;
    platform::Sha256Digest sha256{};
    Blake2b512 blake2b{};
    // 64 lower-case hex digits; empty when not complete.
    std::string Sha256Hex() const;
};

// Hashes the bytes as they are read, a piece at a time.
class ImageDigester {
  public:
    ImageDigester();
    ~ImageDigester();
    ImageDigester(const ImageDigester&) = delete;
    ImageDigester& operator=(const ImageDigester&) = delete;

    void Add(const std::uint8_t* data, std::size_t length);
    // A read failed: the digest stays incomplete.
    void Fail() { m_failed = true; }
    // Once only.
    ImageDigest Finish();

  private:
    struct Blake2bState;
    platform::Sha256Stream m_sha256;
    std::unique_ptr<Blake2bState> m_blake2b;
    std::uint64_t m_bytes = 0;
    bool m_failed = false;
};

// The digest of bytes held in memory (an Intel HEX or binary read whole).
ImageDigest DigestOf(const std::uint8_t* data, std::size_t length);
