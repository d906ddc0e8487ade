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
