#include "platform/Sha256.h"

#include <fstream>
#include <vector>

namespace platform {

bool Sha256Of(const Sha256Source& source, Sha256Digest& digest) {
    Sha256Stream stream;
    std::vector<std::uint8_t> buffer(64 * 1024);
    for (;;) {
        const long got = source(buffer.data(), buffer.size());
        if (got < 0) return false;
        if (got == 0) break;
        stream.Add(buffer.data(), static_cast<std::size_t>(got));
    }
    return stream.Finish(digest);
}

bool Sha256(const std::uint8_t* data, std::size_t length, Sha256Digest& digest) {
    if (data == nullptr && length > 0) return false;
    Sha256Stream stream;
    stream.Add(data, length);
    return stream.Finish(digest);
}

bool FileSha256(const std::string& path, Sha256Digest& digest) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    return Sha256Of(
        [&in](std::uint8_t* buffer, std::size_t capacity) -> long {
            in.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(capacity));
            if (in.bad()) return -1;
            return static_cast<long>(in.gcount());
        },
        digest);
}

std::string Sha256Hex(const Sha256Digest& digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t b : digest) {
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
    }
    return text;
}

}  // namespace platform
