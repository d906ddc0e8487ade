// CRC-16/MODBUS, the PLC frames and UU lines, checked against independent
// implementations (a bitwise CRC here, Python's binascii for UU).
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "link/Crc16.h"
#include "link/UuEncode.h"
#include "protocol/PlcFrame.h"

namespace {

// Bit-at-a-time Modbus CRC, the way the protocol documents describe it.
std::uint16_t BitwiseModbusCrc(const std::vector<std::uint8_t>& data) {
    // Starts at 0xFFFF and shifts right with the reflected polynomial 0xA001 for each bit. This is
    // CRC-16/MODBUS, whose low-order byte goes on the wire first.
    std::uint16_t crc = 0xFFFF;
    for (const std::uint8_t b : data) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

// Runs a Python script (no single quotes in it) with plain arguments.
std::string RunPython(const std::string& script, const std::string& args) {
    // The script is wrapped in single quotes, which is why it may contain none. The arguments are
    // appended unquoted, so they must be plain words such as the hex strings.
    const std::string command = "/usr/bin/python3 -c '" + script + "'" + args;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::string out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    // If python3 cannot run, the result is empty, and the UU test stops on that.
    pclose(pipe);
    return out;
}

// Two lowercase hex digits per byte, the form bytes.fromhex accepts: {0x0A, 0xFF} gives "0aff".
std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string s;
    char two[3];
    for (const auto b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        s += two;
    }
    return s;
}

TEST(Crc16, FrameExamplesAndEmptyInput) {
    struct Case {
        int command;
        std::uint8_t station;
        bool keep;
        std::vector<std::uint8_t> frame;
    };
    const Case cases[] = {
        {0x42, 1, true, {0x01, 0x42, 0x00, 0x10, 0xA0}},
        {0x40, 1, true, {0x01, 0x40, 0x01, 0xD0}},
        {0xAC, 1, true, {0x01, 0xAC, 0xAA, 0x55, 0x5B, 0x66, 0x1B}},
        {0xAC, 1, false, {0x01, 0xAC, 0xAA, 0x55, 0x00, 0x27, 0xE0}},
    };
    for (const Case& c : cases) {
        std::uint8_t buffer[260];
        int length = 0;
        ASSERT_TRUE(BuildPlcFrame(c.command, c.station, c.keep, buffer, sizeof buffer, &length));
        EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + length), c.frame) << c.command;
        // The whole frame, CRC included, checks to 0: how the link knows a
        // binary reply is complete.
        EXPECT_EQ(Crc16(buffer, length), 0);
    }
    // Empty input leaves the initial value 0xFFFF, whether or not the pointer is null.
    EXPECT_EQ(Crc16(nullptr, 0), 0xFFFF);
    const std::uint8_t any = 0x12;
    EXPECT_EQ(Crc16(&any, 0), 0xFFFF);
}

TEST(Crc16, Station255WithoutKeepingProgramData) {
    std::uint8_t buffer[260];
    int length = 0;
    ASSERT_TRUE(BuildPlcFrame(0xAC, 255, false, buffer, sizeof buffer, &length));
    ASSERT_EQ(length, 7);
    const std::vector<std::uint8_t> head = {0xFF, 0xAC, 0xAA, 0x55, 0x00};
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 5), head);
    const std::uint16_t crc = BitwiseModbusCrc(head);
    EXPECT_EQ(buffer[5], crc & 0xFF);  // low-order byte first
    EXPECT_EQ(buffer[6], crc >> 8);
}

TEST(Crc16, RandomBlocksMatchABitwiseCrc) {
    std::mt19937 random(7);
    for (const int size : {1, 2, 3, 7, 64, 255, 256, 1000, 4096}) {
        std::vector<std::uint8_t> block(static_cast<std::size_t>(size));
        for (auto& b : block) b = static_cast<std::uint8_t>(random());
        const std::uint16_t reference = BitwiseModbusCrc(block);
        // Crc16 returns the reference with its bytes swapped (reference 0x1234 becomes 0x3412), so
        // its high byte is the first CRC byte of a frame. A complete frame therefore still checks
        // to 0.
        const std::uint16_t swapped =
            static_cast<std::uint16_t>((reference << 8) | (reference >> 8));
        EXPECT_EQ(Crc16(block.data(), size), swapped) << size;
    }
}

TEST(PlcFrame, RefusedFramesAndTheirMessages) {
    std::uint8_t buffer[260];
    int length = 0;
    EXPECT_FALSE(BuildPlcFrame(0x41, 1, true, buffer, sizeof buffer, &length));
    EXPECT_FALSE(BuildPlcFrame(0x42, 1, true, nullptr, 260, &length));
    EXPECT_FALSE(BuildPlcFrame(0x42, 1, true, buffer, sizeof buffer, nullptr));
    // An 0xAC frame is five bytes plus two CRC bytes. A capacity of 6 is refused, and exactly 7 is
    // enough.
    EXPECT_FALSE(BuildPlcFrame(0xAC, 1, true, buffer, 6, &length));  // one byte short
    EXPECT_TRUE(BuildPlcFrame(0xAC, 1, true, buffer, 7, &length));
    EXPECT_STREQ(PlcFramePackError(0x42), "STOP PLC Pack Error!");
    EXPECT_STREQ(PlcFramePackError(0xAC), "ISP Command Pack Error!");
    // 0x40 has no pack-error message, so a null pointer comes back.
    EXPECT_EQ(PlcFramePackError(0x40), nullptr);
}

TEST(UuEncode, LinesMatchPythonBinascii) {
    std::mt19937 random(3);
    std::string script =
        "import binascii,sys\nfor h in sys.argv[1:]:\n"
        " sys.stdout.write(binascii.b2a_uu(bytes.fromhex(h),backtick=True)"
        ".decode())\n";
    std::vector<std::vector<std::uint8_t>> lines;
    std::string args;
    // The lengths include ones that are not multiples of 3, so the padding of the last group is
    // compared too. 45 is the longest line.
    for (const int n : {1, 2, 3, 4, 17, 44, 45}) {
        std::vector<std::uint8_t> line(static_cast<std::size_t>(n));
        for (auto& b : line) b = static_cast<std::uint8_t>(random());
        lines.push_back(line);
        args += " " + Hex(line);
    }
    // With backtick=True, Python writes a zero six-bit group as '`' instead of a space, and an
    // all-zero line checks that the encoder does the same.
    lines.push_back(std::vector<std::uint8_t>(45, 0));  // all zero: only '`'
    args += " " + Hex(lines.back());
    const std::string expected = RunPython(script, args);
    ASSERT_FALSE(expected.empty()) << "python3 oracle did not run";

    std::string ours;
    for (const auto& line : lines) {
        char out[kUuMaxLineChars];
        const int n = UuEncodeLine(line.data(), static_cast<int>(line.size()), out);
        // One length character plus four characters for every three input bytes, rounded up. For
        // example, 17 bytes give 1 + 4 * 6 = 25.
        ASSERT_EQ(n, 1 + 4 * ((static_cast<int>(line.size()) + 2) / 3));
        ours.append(out, static_cast<std::size_t>(n));
        ours += "\n";
    }
    EXPECT_EQ(ours, expected);
}

TEST(UuEncode, RefusesCountsOutsideALine) {
    std::uint8_t data[46] = {};
    char out[80];
    // A line holds 1 to 45 bytes, so counts of 0 and 46 both return -1.
    EXPECT_EQ(UuEncodeLine(data, 0, out), -1);
    EXPECT_EQ(UuEncodeLine(data, 46, out), -1);
    EXPECT_EQ(UuEncodeLine(nullptr, 3, out), -1);
    EXPECT_EQ(UuEncodeLine(data, 3, nullptr), -1);
    const std::uint8_t one = 0;
    ASSERT_EQ(UuEncodeLine(&one, 1, out), 5);
    // One zero byte is padded to a three-byte group. That gives the length character '!' (32 + 1)
    // and then four zero groups written as '`'.
    EXPECT_EQ(std::string(out, 5), "!````");
}

}  // namespace
