#include "zanupdate/HandoverFlag.h"

#include <cstdio>

#include "platform/ReplaceFile.h"

namespace zanupdate {

std::vector<std::uint8_t> BuildHandoverFlag(const LocalDateTime& now, std::int32_t port,
                                            std::int32_t baud, const std::string& imageFile) {
    std::vector<std::uint8_t> bytes(kFlagHeaderSize, 0);
    bytes[0] = bytes[1] = bytes[2] = bytes[3] = 0x01;
    // The low byte of the year plus 48: 2017 gives 17, as the updater reads
    // it back (byte + 2000).
    bytes[4] = static_cast<std::uint8_t>((now.year & 0xFF) + 48);
    bytes[5] = static_cast<std::uint8_t>(now.month);
    bytes[6] = static_cast<std::uint8_t>(now.day);
    bytes[7] = static_cast<std::uint8_t>(now.hour);
    bytes[8] = static_cast<std::uint8_t>(now.minute);
    bytes[9] = static_cast<std::uint8_t>(now.second);
    const auto p = static_cast<std::uint32_t>(port);
    bytes[10] = static_cast<std::uint8_t>(p >> 8);
    bytes[11] = static_cast<std::uint8_t>(p);
    const auto b = static_cast<std::uint32_t>(baud);
    bytes[14] = static_cast<std::uint8_t>(b >> 24);
    bytes[15] = static_cast<std::uint8_t>(b >> 16);
    bytes[16] = static_cast<std::uint8_t>(b >> 8);
    bytes[17] = static_cast<std::uint8_t>(b);

    const auto putLittle = [&bytes](std::uint64_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    const std::uint64_t n = imageFile.size();
    if (n < 0xFF) {
        putLittle(n, 1);
    } else if (n < 0xFFFE) {
        bytes.push_back(0xFF);
        putLittle(n, 2);
    } else {
        bytes.push_back(0xFF);
        putLittle(0xFFFF, 2);
        putLittle(n, 4);
    }
    bytes.insert(bytes.end(), imageFile.begin(), imageFile.end());
    return bytes;
}

bool WriteHandoverFlag(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* file = platform::OpenToReplace(path);
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const bool closed = std::fclose(file) == 0;
    return written && closed;
}

}  // namespace zanupdate
