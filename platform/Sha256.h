#pragma once
// SHA-256 of a block of bytes or of a file, for the report's record of what a
// run wrote and which image it used. The system's own implementation does the
// work: nettle on Linux, the CNG (BCrypt) API on Windows.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

// A digest taken a piece at a time, for bytes that are read anyway (an image
// file while it is loaded): the memory used does not grow with the length.
class Sha256Stream {
  public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void Add(const std::uint8_t* data, std::size_t length);
    // The digest of everything added; false when the system could not
    // compute it. Once only.
    bool Finish(Sha256Digest& digest);

  private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Hands the next piece of the bytes to hash: fills at most `capacity` bytes
// at `buffer` and returns how many, 0 at the end, -1 when they cannot be read.
using Sha256Source = std::function<long(std::uint8_t* buffer, std::size_t capacity)>;

// The digest of everything `source` hands over, read a piece at a time so
// that the memory used does not grow with the length. False when the source
// failed or the system could not compute it.
bool Sha256Of(const Sha256Source& source, Sha256Digest& digest);

// The digest of `length` bytes at `data` (null only with length 0).
bool Sha256(const std::uint8_t* data, std::size_t length, Sha256Digest& digest);

// The digest of a whole file; false when it cannot be read.
bool FileSha256(const std::string& path, Sha256Digest& digest);

// 64 lower-case hex digits, as sha256sum prints them.
std::string Sha256Hex(const Sha256Digest& digest);

}  // namespace platform
