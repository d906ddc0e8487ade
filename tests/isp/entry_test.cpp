// The four entry sequences, row by row.
#include <gtest/gtest.h>

#include <cstring>

#include "IspTest.h"
#include "protocol/IspEntry.h"

namespace {

struct Row {
    std::string send;
    std::string expect;
    int lines;
    int group;
    // flags: S sync probe, F echo filter, P preamble, B binary, Z pause, N no reply awaited
    std::string flags;
};

const std::string kStop = Bytes({0x01, 0x42, 0x00, 0x10, 0xA0});
const std::string kReadModel = Bytes({0x01, 0x40, 0x01, 0xD0});
const std::string kEnterIsp = Bytes({0x01, 0xAC, 0xAA, 0x55, 0x5B, 0x66, 0x1B});

std::string FlagsOf(const COrderObj& s) {
    std::string f;
    if (s.m_kind == StepKind::kSyncProbe) f += 'S';
    if (s.m_bEchoFilter) f += 'F';
    if (IsPreamble(s.m_kind)) f += 'P';
    if (s.m_bBinary) f += 'B';
    if (s.m_kind == StepKind::kPause) f += 'Z';
    if (!s.m_bWaitReply) f += 'N';
    return f;
}

void ExpectRows(const COrderQueue& queue, const std::vector<Row>& rows) {
    ASSERT_EQ(queue.size(), rows.size());
    auto it = queue.begin();
    for (std::size_t i = 0; i < rows.size(); ++i, ++it) {
        const COrderObj& s = **it;
        SCOPED_TRACE("row " + std::to_string(i + 1));
        EXPECT_EQ(SendOf(s), rows[i].send);
        EXPECT_STREQ(s.m_expect.data(), rows[i].expect.c_str());
        EXPECT_EQ(s.m_nReplyLines, rows[i].lines);
        EXPECT_EQ(s.m_echoGroup, rows[i].group);
        EXPECT_EQ(FlagsOf(s), rows[i].flags);
        EXPECT_EQ(s.m_bAcceptOne, 1);
        if (s.m_bBinary) {
            EXPECT_EQ(s.m_station, 1);
        }
    }
}

const Row kSync{"Synchronized\r\n", "OK", 1, 0, ""};
const Row kCrystal{"11000\r\n", "OK", 1, 0, ""};
const Row kEscape{"\x1b", "OK", 1, 1, "N"};
const Row kUnlock{"U 49288\r\n", "0", 1, 2, ""};
const Row kPartId{"J\r\n", "0", 3, 2, ""};
// The boot code version and serial number, read for the run's record: their
// answers are parsed, not matched, so they expect nothing.
const Row kBootCode{"K\r\n", "", 1, 2, ""};
const Row kSerial{"N\r\n", "", 1, 2, ""};

COrderQueue StaleQueue() {
    COrderQueue queue;
    queue.push_back(std::make_unique<COrderObj>());
    return queue;
}

}  // namespace

TEST(IspEntry, FirstAttemptWithPlcPreamble) {
    COrderQueue queue = StaleQueue();
    platform::UserMessage error;
    EXPECT_EQ(BuildFirstEntry(queue, IspEntryOptions{}, error), 13);
    ExpectRows(queue, {{"?\r\n", "Synchronized", 1, 2, "SF"},
                       {kStop, "", 1, 0, "PB"},
                       {kReadModel, "", 1, 0, "PB"},
                       {kEnterIsp, "", 1, 0, "PB"},
                       {"", "", 1, 0, "PZ"},
                       {"?\r\n", "Synchronized", 1, 0, "P"},
                       kSync,
                       kCrystal,
                       kEscape,
                       kUnlock,
                       kPartId,
                       kBootCode,
                       kSerial});
    EXPECT_TRUE(error.empty());
}

TEST(IspEntry, FrameBytesFollowStationAndKeepData) {
    COrderQueue queue;
    platform::UserMessage error;
    IspEntryOptions options;
    options.station = 255;
    options.keepProgramData = false;
    ASSERT_EQ(BuildFirstEntry(queue, options, error), 13);
    const std::string enter = SendOf(**std::next(queue.begin(), 3));
    ASSERT_EQ(enter.size(), 7u);
    EXPECT_EQ(enter.substr(0, 5), Bytes({0xFF, 0xAC, 0xAA, 0x55, 0x00}));
    EXPECT_EQ((*std::next(queue.begin(), 1))->m_station, 255);
}

TEST(IspEntry, FirstAttemptWithoutIspCommandIsTheBootloaderRowsOnly) {
    COrderQueue queue = StaleQueue();
    platform::UserMessage error;
    IspEntryOptions options;
    options.ispCommand = false;
    EXPECT_EQ(BuildFirstEntry(queue, options, error), 8);
    ExpectRows(queue, {{"?\r\n", "Synchronized", 1, 2, "SF"},
                       kSync,
                       kCrystal,
                       kEscape,
                       kUnlock,
                       kPartId,
                       kBootCode,
                       kSerial});
}

TEST(IspEntry, RepeatAndPlainProbeIsNotDroppable) {
    const std::vector<Row> rows = {{"?\r\n", "Synchronized", 1, 2, "F"},
                                   kSync,
                                   kCrystal,
                                   kEscape,
                                   kUnlock,
                                   kPartId,
                                   kBootCode,
                                   kSerial};
    platform::UserMessage error;
    COrderQueue repeat = StaleQueue();
    EXPECT_EQ(BuildRepeatEntry(repeat, IspEntryOptions{}, error), 8);
    ExpectRows(repeat, rows);
    COrderQueue plain = StaleQueue();
    EXPECT_EQ(BuildPlainEntry(plain, IspEntryOptions{}, error), 8);
    ExpectRows(plain, rows);
}

TEST(IspEntry, ResetEndsWithGoInThumbMode) {
    COrderQueue queue = StaleQueue();
    platform::UserMessage error;
    EXPECT_EQ(BuildResetEntry(queue, IspEntryOptions{}, error), 5);
    ExpectRows(queue, {{"?\r\n", "Synchronized", 1, 2, "SF"},
                       kSync,
                       kEscape,
                       kUnlock,
                       {"G 0 T\r\n", "0", 2, 1, ""}});
}
