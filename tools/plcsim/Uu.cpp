#include "Uu.h"

namespace plcsim {

namespace {
int Value(char c) { return (static_cast<unsigned char>(c) - 0x20) & 0x3F; }
char Char(int v) { return v == 0 ? '`' : static_cast<char>(v + 0x20); }
}  // namespace

std::vector<std::uint8_t> UuDecodeLine(const std::string& line) {
    std::vector<std::uint8_t> out;
    if (line.empty()) return out;
    const int count = Value(line[0]);
    std::size_t pos = 1;
    while (static_cast<int>(out.size()) < count) {
        int v[4];
        for (int k = 0; k < 4; ++k, ++pos) v[k] = pos < line.size() ? Value(line[pos]) : 0;
        const std::uint8_t b[3] = {static_cast<std::uint8_t>((v[0] << 2) | (v[1] >> 4)),
                                   static_cast<std::uint8_t>(((v[1] & 15) << 4) | (v[2] >> 2)),
                                   static_cast<std::uint8_t>(((v[2] & 3) << 6) | v[3])};
        for (int k = 0; k < 3 && static_cast<int>(out.size()) < count; ++k) out.push_back(b[k]);
    }
    return out;
}

std::string UuEncodeLine(const std::uint8_t* data, int count) {
    std::string line(1, Char(count));
    for (int i = 0; i < count; i += 3) {
        const int b0 = data[i];
        const int b1 = i + 1 < count ? data[i + 1] : 0;
        const int b2 = i + 2 < count ? data[i + 2] : 0;
        line += Char(b0 >> 2);
        line += Char(((b0 & 3) << 4) | (b1 >> 4));
        line += Char(((b1 & 15) << 2) | (b2 >> 6));
        line += Char(b2 & 63);
    }
    return line;
}

}  // namespace plcsim
