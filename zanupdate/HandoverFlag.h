#pragma once
// The hand-over flag file "quil2.bin.flg" that McuUpdate leaves for the
// updater: a 100-byte header (time stamp, port, baud rate) and the image
// file name as a length-prefixed text.
#include <cstdint>
#include <string>
#include <vector>

namespace zanupdate {

inline constexpr const char* kFlagFileName = "quil2.bin.flg";
inline constexpr std::size_t kFlagHeaderSize = 100;

struct LocalDateTime {
    int year = 2000;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

std::vector<std::uint8_t> BuildHandoverFlag(const LocalDateTime& now, std::int32_t port,
                                            std::int32_t baud, const std::string& imageFile);

// Creates or truncates `path` and writes `bytes`; false on any file error.
bool WriteHandoverFlag(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace zanupdate
