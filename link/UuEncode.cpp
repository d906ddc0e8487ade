#include "link/UuEncode.h"

namespace {

char UuChar(unsigned value) {
    // The bootloader expects '`' for 0, never a blank.
    return value == 0 ? '`' : static_cast<char>(value + 0x20);
}

}  // namespace

int UuEncodeLine(const std::uint8_t* data, int count, char* out) {
    if (data == nullptr || out == nullptr || count < 1 || count > kUuMaxLineBytes) return -1;
    int n = 0;
    out[n++] = static_cast<char>(count + 0x20);
    for (int i = 0; i < count; i += 3) {
        const unsigned b0 = data[i];
        const unsigned b1 = i + 1 < count ? data[i + 1] : 0;
        const unsigned b2 = i + 2 < count ? data[i + 2] : 0;
        out[n++] = UuChar(b0 >> 2);
        out[n++] = UuChar(((b0 & 3) << 4) | (b1 >> 4));
        out[n++] = UuChar(((b1 & 15) << 2) | (b2 >> 6));
        out[n++] = UuChar(b2 & 63);
    }
    return n;
}

int UuDecodeLine(const char* line, int length, std::uint8_t* out) {
    if (line == nullptr || out == nullptr || length < 1) return -1;
    auto value = [line](int i) { return static_cast<unsigned>(line[i] - 0x20) & 0x3F; };
    for (int i = 0; i < length; ++i) {
        if (line[i] < 0x20 || line[i] > 0x60) return -1;
    }
    const int count = static_cast<int>(value(0));
    const int groups = (count + 2) / 3;
    if (count < 1 || count > kUuMaxLineBytes || length < 1 + 4 * groups) return -1;
    int n = 0;
    for (int g = 0; g < groups; ++g) {
        const unsigned bits = value(1 + 4 * g) << 18 | value(2 + 4 * g) << 12 |
                              value(3 + 4 * g) << 6 | value(4 + 4 * g);
        for (int k = 0; k < 3 && n < count; ++k)
            out[n++] = static_cast<std::uint8_t>(bits >> (16 - 8 * k));
    }
    return n;
}
