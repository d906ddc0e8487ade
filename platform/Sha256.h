#pragma once
// SHA-256 of a block of bytes, for the report's record of what a run wrote.
// The system's own implementation does the work: nettle on Linux, the CNG
// (BCrypt) API on Windows.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The digest of `length` bytes at `data` (null only with length 0). False
// when the system could not compute it.
bool Sha256(const std::uint8_t* data, std::size_t length, Sha256Digest& digest);

// 64 lower-case hex digits, as sha256sum prints them.
std::string Sha256Hex(const Sha256Digest& digest);

}  // namespace platform
