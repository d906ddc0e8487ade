// The completion rule and the accumulator of the link, run through a real
// pseudo-terminal over both serial port implementations.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <thread>

#include "SerialHelpers.h"
#include "config/TraceChannel.h"
#include "link/COM.h"
#include "link/COM_Slow.h"
#include "link/CommunicationObj.h"
#include "support/PlcFrame.h"

using serialtest::PtyPair;
using serialtest::TraceLog;

namespace {

using testsupport::Frame;

template <class Port>
class CompletionTest : public ::testing::Test {
  protected:
    CompletionTest()
        : m_log(std::make_shared<TraceLog>()),
          m_trace(std::make_unique<serialtest::RecordingTransport>(m_log)),
          m_port(std::is_same_v<Port, CCOM>, &m_trace) {
        m_trace.OpenTrace("test");
        EXPECT_TRUE(m_port.Open(serialtest::DeviceAt(m_pty.SlavePath(), 4), {115200, 'N', 8, 1}));
    }

    // Writes one piece and calls Receive until every byte of it has been
    // read from the port; returns what was delivered meanwhile ("" for a
    // swallowed "?").
    std::vector<std::string> Feed(const std::string& piece) {
        m_written += static_cast<int>(piece.size());
        m_pty.Write(piece);
        std::vector<std::string> delivered;
        const long long deadline = serialtest::NowMs() + 5000;
        while (m_log->BytesRead() < m_written && serialtest::NowMs() < deadline) {
            const int before = m_log->BytesRead();
            std::uint8_t buffer[kReplyLimit] = {};
            int len = -5;
            const int r = m_port.Receive(buffer, &len);
            if (m_log->BytesRead() == before) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            if (r >= 0) {
                EXPECT_EQ(r, len);
                delivered.emplace_back(reinterpret_cast<char*>(buffer),
                                       static_cast<std::size_t>(r));
            } else {
                EXPECT_EQ(0, len);
            }
            CheckInvariants();
        }
        EXPECT_EQ(m_written, m_log->BytesRead()) << "the port did not read everything";
        return delivered;
    }

    void CheckInvariants() {
        const CReplyAccumulator& acc = m_port.Collected();
        ASSERT_GE(acc.m_replyLen, 0);
        ASSERT_LE(acc.m_replyLen, kReplyCapacity);
        for (int i = acc.m_replyLen; i < kReplyCapacity; ++i) {
            ASSERT_EQ(0, acc.m_reply[i]) << "byte " << i << " beyond the reply is not zero";
        }
    }

    PtyPair m_pty;
    std::shared_ptr<TraceLog> m_log;
    CTraceChannel m_trace;
    CCommunicationObj m_port;  // over the serial port Port
    int m_written = 0;
};

using PortTypes = ::testing::Types<CCOM, CCOM_Slow>;
TYPED_TEST_SUITE(CompletionTest, PortTypes);

struct Case {
    const char* name;
    int binary;
    int lines;
    std::vector<std::string> pieces;     // written one after the other
    std::vector<std::string> delivered;  // replies handed out, in order
    int keptAtEnd;                       // bytes left in the accumulator
};

std::vector<Case> Cases() {
    const std::string stop = Frame(std::string("\x01\x42\x00", 3));
    const std::string long249 = std::string(247, 'a') + "\r\n";
    const std::string long250 = std::string(248, 'a') + "\r\n";
    return {
        {"status line", 0, 1, {"0\r\n"}, {"0\r\n"}, 0},
        {"echo and status need two lines", 0, 2, {"P 0 1\r\n", "0\r\n"}, {"P 0 1\r\n0\r\n"}, 0},
        {"three lines of the J reply",
         0,
         3,
         {"J\r\n0\r\n", "637615927\r\n"},
         {"J\r\n0\r\n637615927\r\n"},
         0},
        {"CR at the end of a chunk is a line end", 0, 1, {"ab\r"}, {"ab\r"}, 0},
        {"CR LF split over chunks counts at the LF", 0, 2, {"J\r", "\n0\r\n"}, {"J\r\n0\r\n"}, 0},
        {"lone question mark is swallowed", 0, 1, {"?", "0\r\n"}, {"", "0\r\n"}, 0},
        {"text without line end waits", 0, 1, {"Synchro"}, {}, 7},
        {"binary frame waits for its CRC", 1, 1, {stop.substr(0, 3), stop.substr(3)}, {stop}, 0},
        {"binary frame with CR LF completes by line end",
         1,
         1,
         {"\x01\x40\r\n"},
         {"\x01\x40\r\n"},
         0},
        {"noise before a frame never completes", 1, 1, {"\x7e\x11" + stop}, {}, 7},
        {"249 bytes are delivered", 0, 1, {long249}, {long249}, 0},
        {"250 bytes are dropped whole", 0, 1, {long250, "0\r\n"}, {"0\r\n"}, 0},
    };
}

TYPED_TEST(CompletionTest, EdgeCasesOfTheCompletionRule) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        this->m_port.Send(nullptr, 0);  // a new command: the reply collected is dropped
        this->m_port.SetBinaryReply(c.binary);
        this->m_port.SetReplyLines(c.lines);
        std::vector<std::string> delivered;
        for (const std::string& piece : c.pieces) {
            for (std::string& d : this->Feed(piece)) delivered.push_back(d);
        }
        EXPECT_EQ(c.delivered, delivered);
        EXPECT_EQ(c.keptAtEnd, this->m_port.Collected().m_replyLen);
    }
}

TYPED_TEST(CompletionTest, ReplyThatNeverCompletesNeverOverflows) {
    this->m_port.SetReplyLines(1);
    // 3000 bytes without a line end: the accumulator must drop what can no
    // longer be delivered instead of growing past its 1024 bytes.
    this->Feed(std::string(3000, 'x'));
    EXPECT_LT(this->m_port.Collected().m_replyLen, kReplyCapacity);
    // Send empties it; the next reply starts clean.
    const std::uint8_t probe[] = {'?'};
    EXPECT_EQ(1, this->m_port.Send(probe, 1));
    EXPECT_EQ(0, this->m_port.Collected().m_replyLen);
    EXPECT_EQ("?", this->m_pty.Read(1));
    EXPECT_EQ(std::vector<std::string>{"0\r\n"}, this->Feed("0\r\n"));
}

TYPED_TEST(CompletionTest, DeviceThatDisappearsWhileOpen) {
    this->m_pty.CloseMaster();
    std::uint8_t buffer[kReplyLimit];
    int len = -5;
    EXPECT_LT(this->m_port.Receive(buffer, &len), 1);
    EXPECT_EQ(0, len);
    const std::uint8_t data[] = {'J', '\r', '\n'};
    EXPECT_EQ(0, this->m_port.Send(data, 3));
    EXPECT_EQ(0, this->m_port.Collected().m_replyLen);
    this->m_port.Close();
    EXPECT_FALSE(this->m_port.IsOpen());
}

TYPED_TEST(CompletionTest, PortIsOpenedExclusively) {
    TypeParam second;
    const platform::PortAddress device = serialtest::DeviceAt(this->m_pty.SlavePath(), 4);
    EXPECT_FALSE(second.Open(device, {115200, 'N', 8, 1}));
    this->m_port.Close();
    EXPECT_TRUE(second.Open(device, {115200, 'N', 8, 1}));
}

TYPED_TEST(CompletionTest, ClosedPortDoesNothing) {
    this->m_port.Close();
    const std::uint8_t data[] = {'?'};
    std::uint8_t buffer[kReplyLimit];
    int len = -5;
    EXPECT_EQ(0, this->m_port.Send(data, 1));
    EXPECT_LT(this->m_port.Receive(buffer, &len), 1);
    EXPECT_EQ(0, len);
}

// The library port takes at most one chunk's worth of what is queued and
// leaves the rest for the next call, instead of reading 260 bytes and
// throwing them away.
TEST(LibraryPort, LeavesWhatExceedsAChunkQueued) {
    PtyPair pty;
    CCommunicationObj port(true, nullptr);
    ASSERT_TRUE(port.Open(serialtest::DeviceAt(pty.SlavePath(), 2), {9600, 'N', 8, 1}));
    pty.Write(std::string(300, 'x'));
    // Wait until all 300 bytes are queued at the port, then read twice.
    int queued = 0;
    const long long deadline = serialtest::NowMs() + 5000;
    while (queued < 300 && serialtest::NowMs() < deadline) {
        ioctl(pty.HeldSlave(), FIONREAD, &queued);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(300, queued);
    std::uint8_t buffer[kReplyLimit];
    int len = 0;
    EXPECT_EQ(-1, port.Receive(buffer, &len));
    EXPECT_EQ(kMaxChunkRead, port.Collected().m_replyLen);
    EXPECT_EQ(-1, port.Receive(buffer, &len));
    EXPECT_EQ(300, port.Collected().m_replyLen);
}

}  // namespace
