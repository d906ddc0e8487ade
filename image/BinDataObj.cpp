#include "image/BinDataObj.h"

#include <chrono>
#include <cstring>

#include "link/UuEncode.h"

namespace {

void PutLe32(std::uint8_t* out, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    out[0] = static_cast<std::uint8_t>(v);
    out[1] = static_cast<std::uint8_t>(v >> 8);
    out[2] = static_cast<std::uint8_t>(v >> 16);
    out[3] = static_cast<std::uint8_t>(v >> 24);
}

std::int32_t GetLe32(const std::uint8_t* in) {
    const std::uint32_t v = in[0] | (std::uint32_t{in[1]} << 8) | (std::uint32_t{in[2]} << 16) |
                            (std::uint32_t{in[3]} << 24);
    return static_cast<std::int32_t>(v);
}

}  // namespace

// THE IMAGE FILE FORMAT DEPENDS ON THIS TABLE, and this is its one
// definition: the updater's reader and imagepack's writer both store payload
// byte j at area position kPositionTable[j]. Changing a value makes every
// existing image file unreadable (its records come out scrambled).
//
// 49 distinct positions within 1..399 (position 0 holds the length byte),
// deliberately not ascending so that a record does not sit in the area as
// one readable run. The values are (37 + 163 * j) mod 399 + 1.
const std::array<std::uint16_t, CBinDataObj::kMaxPayload> CBinDataObj::kPositionTable = {
    38,  201, 364, 128, 291, 55, 218, 381, 145, 308, 72, 235, 398, 162, 325, 89, 252,
    16,  179, 342, 106, 269, 33, 196, 359, 123, 286, 50, 213, 376, 140, 303, 67, 230,
    393, 157, 320, 84,  247, 11, 174, 337, 101, 264, 28, 191, 354, 118, 281,
};

CBinDataObj::CBinDataObj() {
    std::mt19937 random(
        static_cast<std::uint32_t>(std::chrono::system_clock::now().time_since_epoch().count()));
    Fill(random);
}

CBinDataObj::CBinDataObj(std::mt19937& random) { Fill(random); }

void CBinDataObj::Fill(std::mt19937& random) {
    // Raw generator output with modulo (no distributions) so a seed gives the
    // same file with every standard library.
    auto next15 = [&random] { return static_cast<std::int32_t>(random() & 0x7FFF); };
    for (auto& f : m_filler) f = next15() * next15();

    // The area is printable: the UU groups of 300 random bytes below 250,
    // without the lines' count characters (300 bytes give exactly 400).
    std::array<std::uint8_t, 300> raw{};
    for (auto& b : raw) b = static_cast<std::uint8_t>(random() % 250);
    char line[kUuMaxLineChars];
    std::size_t at = 0;
    for (std::size_t pos = 0; pos < raw.size(); pos += kUuMaxLineBytes) {
        const int count =
            static_cast<int>(std::min<std::size_t>(kUuMaxLineBytes, raw.size() - pos));
        const int chars = UuEncodeLine(raw.data() + pos, count, line);
        std::memcpy(m_area.data() + at, line + 1, static_cast<std::size_t>(chars - 1));
        at += static_cast<std::size_t>(chars - 1);
    }
    for (auto& t : m_tail) t = static_cast<std::uint8_t>(random() % 255);
    m_bValid = 1;
}

void CBinDataObj::Serialize(std::uint8_t* out) const {
    for (int i = 0; i < kFillerCount; ++i) {
        std::uint8_t* group = out + 6 * i;
        group[0] = m_area[i];
        group[1] = m_tail[i];
        PutLe32(group + 2, m_filler[i]);
    }
    std::memcpy(out + 600, m_area.data() + 100, kAreaSize - 100);
    PutLe32(out + 900, m_bValid);
}

void CBinDataObj::Deserialize(const std::uint8_t* in) {
    for (int i = 0; i < kFillerCount; ++i) {
        const std::uint8_t* group = in + 6 * i;
        m_area[i] = group[0];
        m_tail[i] = group[1];
        m_filler[i] = GetLe32(group + 2);
    }
    std::memcpy(m_area.data() + 100, in + 600, kAreaSize - 100);
    m_bValid = GetLe32(in + 900);
}

int CBinDataObj::GetPayload(std::uint8_t* buffer, int* length) const {
    if (length != nullptr) *length = 0;
    if (buffer == nullptr || length == nullptr) return 0;
    // The length byte is a signed char in the stored form.
    const int n = static_cast<std::int8_t>(m_area[0]) - 32;
    if (n < 1 || n > kMaxPayload) return 0;
    for (int j = 0; j < n; ++j) buffer[j] = m_area[kPositionTable[j]];
    *length = n;
    return n;
}

bool CBinDataObj::SetPayload(const std::uint8_t* data, int length) {
    if (data == nullptr || length < 1 || length > kMaxPayload) return false;
    m_area[0] = static_cast<std::uint8_t>(length + 32);
    for (int j = 0; j < length; ++j) m_area[kPositionTable[j]] = data[j];
    return true;
}
