// The trace channel against a real listening socket: the bytes a viewer
// receives, hex lines that never overflow, and silence when nobody listens.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include "config/TraceChannel.h"
#include "platform/TraceTransport.h"
#include "support/TraceListener.h"

namespace {

using testsupport::ScopedTmpDir;
using testsupport::TraceListener;

const std::string kRawData = "\xD4\xAD\xCA\xBC\xCA\xFD\xBE\xDD";      // 原始数据
const std::string kUnknownData = "\xCE\xB4\xD6\xAA\xCA\xFD\xBE\xDD";  // 未知数据

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) {
            lines.push_back(text.substr(pos));
            break;
        }
        lines.push_back(text.substr(pos, end + 2 - pos));
        pos = end + 2;
    }
    return lines;
}

TEST(TraceChannel, ViewerReceivesTextsAndHexLinesAsWritten) {
    TraceListener viewer;
    EXPECT_EQ(platform::TraceEndpoint(), viewer.Folder() + "finchTest");
    CTraceChannel channel;
    ASSERT_EQ(channel.OpenTrace("OvekIPCTrace"), 1);
    EXPECT_TRUE(channel.IsOpen());

    const std::uint8_t frame[] = {0x01, 0x40, 0x01};
    const std::uint8_t high[] = {0x00, 0xAB, 0xFF};
    channel.Trace("Synchronized\r\n");
    channel.Trace("");
    channel.TraceHex(kRawData.c_str(), frame, 3);
    channel.TraceHex(nullptr, high, 3);
    channel.TraceHex("L", frame, 0);
    channel.TraceHex("L", frame, -4);
    channel.TraceHex("L", nullptr, 5);
    channel.Trace(nullptr);
    channel.CloseTrace();
    EXPECT_FALSE(channel.IsOpen());

    EXPECT_EQ(viewer.ReceiveAll(), "Synchronized\r\n" + kRawData + ": 01 40 01 \r\n" +
                                       kUnknownData + ": 00 AB FF \r\nL: \r\nL: \r\nL: \r\n");
}

TEST(TraceChannel, LongBlocksSplitIntoCompleteLinesThatFitTheBuffer) {
    struct Case {
        std::string label;
        int count;
        std::size_t lines;
    };
    const std::string hugeLabel(3000, 'x');
    const Case cases[] = {
        {kRawData, 337, 1},   // exactly one full line
        {kRawData, 338, 2},   // one byte more starts a second line
        {kRawData, 1000, 3},  // 337 + 337 + 326
        {hugeLabel, 3, 3},    // a label that fills the line is cut, one byte a line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        TraceListener viewer;
        CTraceChannel channel;
        ASSERT_EQ(channel.OpenTrace(nullptr), 1);
        std::vector<std::uint8_t> block(static_cast<std::size_t>(c.count));
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7);
        channel.TraceHex(c.label.c_str(), block.data(), c.count);
        channel.CloseTrace();

        const std::vector<std::string> lines = SplitLines(viewer.ReceiveAll());
        ASSERT_EQ(lines.size(), c.lines);
        std::string hex;
        for (const std::string& line : lines) {
            EXPECT_LE(line.size(), 1023u);
            const std::size_t colon = line.find(": ");
            ASSERT_NE(colon, std::string::npos);
            EXPECT_EQ(c.label.compare(0, colon, line, 0, colon), 0) << "label prefix";
            ASSERT_GE(line.size(), colon + 4);
            hex += line.substr(colon + 2, line.size() - colon - 4);
        }
        std::ostringstream expected;
        for (std::uint8_t b : block) {
            char pair[4];
            std::snprintf(pair, sizeof(pair), "%02X ", b);
            expected << pair;
        }
        EXPECT_EQ(hex, expected.str());
    }
}

TEST(TraceChannel, NoViewerFailsAtOnceAndWritesNothing) {
    const auto empty = testsupport::Scratch::InSystemTemp();
    ScopedTmpDir tmp(empty.Path());
    CTraceChannel channel;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(channel.OpenTrace("OvekIPCTrace"), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_FALSE(channel.IsOpen());
    const std::uint8_t b = 0x3F;
    channel.Trace("lost\r\n");
    channel.TraceHex(nullptr, &b, 1);
    channel.CloseTrace();

    // A socket file left behind by a viewer that crashed: refused at once too.
    {
        TraceListener stale;
        stale.Vanish();
        const auto again = std::chrono::steady_clock::now();
        EXPECT_EQ(channel.OpenTrace(nullptr), -1);
        EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::seconds(3));
    }
}

TEST(TraceChannel, ViewerThatGoesAwayNeitherKillsNorBlocksTheWriter) {
    TraceListener viewer;
    CTraceChannel channel;
    ASSERT_EQ(channel.OpenTrace(nullptr), 1);
    ASSERT_TRUE(viewer.Accept());
    viewer.Vanish();
    // Without MSG_NOSIGNAL the first write after the close raises SIGPIPE and
    // ends this test program.
    const std::vector<std::uint8_t> block(500, 0x55);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; ++i) {
        channel.Trace("after the viewer left\r\n");
        channel.TraceHex(kRawData.c_str(), block.data(), static_cast<int>(block.size()));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    channel.CloseTrace();

    // A later viewer is served again after a new OpenTrace.
    TraceListener next;
    ASSERT_EQ(channel.OpenTrace(nullptr), 1);
    channel.Trace("back\r\n");
    channel.CloseTrace();
    EXPECT_EQ(next.ReceiveAll(), "back\r\n");
}

TEST(TraceChannel, TextsFromTwoThreadsArriveWhole) {
    TraceListener viewer;
    CTraceChannel channel;
    ASSERT_EQ(channel.OpenTrace(nullptr), 1);
    ASSERT_TRUE(viewer.Accept());
    // The viewer reads while the writers write, as a real one does.
    std::string received;
    std::thread reader([&viewer, &received] { received = viewer.ReceiveAll(); });
    auto writer = [&channel](char tag) {
        const std::string line = std::string(40, tag) + "\r\n";
        for (int i = 0; i < 200; ++i) channel.Trace(line.c_str());
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    a.join();
    b.join();
    channel.CloseTrace();
    reader.join();

    const std::vector<std::string> lines = SplitLines(received);
    ASSERT_EQ(lines.size(), 400u);
    int countA = 0;
    for (const std::string& line : lines) {
        ASSERT_EQ(line.size(), 42u);
        ASSERT_TRUE(line == std::string(40, 'a') + "\r\n" || line == std::string(40, 'b') + "\r\n")
            << line;
        countA += line[0] == 'a';
    }
    EXPECT_EQ(countA, 200);
}

}  // namespace
