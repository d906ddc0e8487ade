// The one place a bootloader reply is split into lines: the line ends boot
// ROMs send (CR, CR LF, CR LF LF) and a line still being received.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/ReplyLines.h"

namespace {

using Lines = std::vector<std::string>;

const std::uint8_t* Bytes(const std::string& s) {
    return reinterpret_cast<const std::uint8_t*>(s.data());
}
int Length(const std::string& s) { return static_cast<int>(s.size()); }

TEST(ReplyLines, SplitsAtCrAndLeavesOutEveryLf) {
    const struct {
        std::string reply;
        Lines lines;
    } cases[] = {
        {"I 0 0\r8\r16\r255\r", {"I 0 0", "8", "16", "255"}},
        {"I 0 0\r\n8\r\n16\r\n", {"I 0 0", "8", "16"}},
        // CR LF LF: the second LF belongs to no line.
        {"M 0 1 4\r\n\n10\r\n", {"M 0 1 4", "10"}},
        // The last line has no CR yet: not a line.
        {"K\r\n0\r\n4", {"K", "0"}},
        {"K\r\n0\n", {"K"}},
        {"", {}},
        {"\r\r\n", {"", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(ReplyLines(Bytes(c.reply), Length(c.reply)), c.lines);
    }
}

TEST(ReplyLines, EchoLineStatusStartAndLastLineEnd) {
    const struct {
        std::string reply;
        int afterEcho;  // AfterEchoLine, as an offset
        int afterCrLf;  // AfterFirstCrLf from byte 3
        int lastEnd;    // LastLineEnd
    } cases[] = {
        {"J\r\n0\r\n637615927\r\n", 3, 6, 16},
        {"J\r0\r\n637615927\r\n", 2, 5, 15},
        {"J\r\n\n0\r\n6", 4, 7, 6},
        {"P 0 1\r", 6, -1, 5},
        {"P 0 1\r\n", 7, -1, 6},  // nothing after the only CR LF
        {"OK", 2, -1, -1},
        {"0\n", 2, -1, -1},  // an LF alone ends no line
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        const std::uint8_t* b = Bytes(c.reply);
        EXPECT_EQ(AfterEchoLine(b, b + c.reply.size()) - b, c.afterEcho);
        EXPECT_EQ(AfterFirstCrLf(b, Length(c.reply), 3), c.afterCrLf);
        EXPECT_EQ(LastLineEnd(b, Length(c.reply)), c.lastEnd);
    }
}

// Echoes of data lines sent ahead, taken one at a time from a read position.
TEST(ReplyLines, EchoLinesOneAtATime) {
    const std::string bytes = "\r\nM1\r\n\nM2\rM3\nM4";
    std::vector<std::string> lines;
    int at = 0, start = 0, end = 0;
    while (NextEchoLine(Bytes(bytes), at, Length(bytes), &start, &end)) {
        lines.push_back(
            bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
        at = end;
    }
    EXPECT_EQ(lines, (Lines{"M1\r\n", "M2\r", "M3\n"}));  // "M4" is still coming
    EXPECT_EQ(at, 13);
}

// A command taken in without an answer, as a bootloader inside a RAM load
// takes every line: its echo and line ends, nothing else.
TEST(ReplyLines, EchoAloneOfACommand) {
    const std::string command = "U 49288\r\n";
    const struct {
        std::string reply;
        bool alone;
    } cases[] = {
        {"U 49288\r", true},
        {"U 49288\r\n", true},
        {"?\rU 49288\r", true},  // an earlier line's echo before it
        {"U 49288\r0\r\n", false},
        {"U 49288\r\n1", false},  // a status still arriving
        {"U 49288", false},       // the echo's CR is still to come
        {"XU 49288\r", false},    // not at a line start
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(IsEchoAlone(Bytes(c.reply), Length(c.reply), Bytes(command), Length(command)),
                  c.alone);
    }
}

}  // namespace
