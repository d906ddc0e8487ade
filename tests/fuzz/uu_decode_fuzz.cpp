// Lines of the bootloader's read-memory answer through the UU decoder: no
// read outside the line or write outside the 45-byte buffer, and a line that
// decodes gives bytes that encode and decode to the same bytes again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "link/UuEncode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so that reading past the line is caught.
    const std::vector<char> line(data, data + size);
    std::vector<std::uint8_t> bytes(kUuMaxLineBytes);
    const int count = UuDecodeLine(line.data(), static_cast<int>(line.size()), bytes.data());
    if (count == -1) return 0;
    if (count < 1 || count > kUuMaxLineBytes) std::abort();
    char encoded[kUuMaxLineChars];
    const int chars = UuEncodeLine(bytes.data(), count, encoded);
    if (chars < 1 || chars > kUuMaxLineChars) std::abort();
    std::vector<std::uint8_t> again(kUuMaxLineBytes);
    if (UuDecodeLine(encoded, chars, again.data()) != count) std::abort();
    if (std::memcmp(bytes.data(), again.data(), static_cast<std::size_t>(count)) != 0) std::abort();
    return 0;
}
