// COrderObj: reply acceptance, expected texts, copies and attached data.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "link/OrderObj.h"

namespace {

// Checks how COrderObj decides whether received bytes answer a command step, chooses the text it
// expects, copies itself, and limits its attached data and its send and expected texts. A
// MatchReply case sets the binary flag, station, step kind, send text, expected text and the
// accept-one flag before the reply goes in, because the verdict depends on all of them.
// m_bEchoSeen then tells whether only the echo of the sent text was taken as the answer. Binary
// replies are judged by their station byte and, for some commands, a status byte; text replies by
// a status line or the expected word.
struct MatchCase {
    const char* name;
    bool binary;
    std::uint8_t station;
    const char* send;
    StepKind kind;
    const char* expect;
    bool acceptOne;
    std::string reply;
    int matched;
    bool echoSeen;
};

// Lets GoogleTest name a failing parameter by its case name instead of dumping the struct's bytes.
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

class MatchReplyTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchReplyTest, AcceptsExactlyTheAnswersOfTheStep) {
    const MatchCase& c = GetParam();
    COrderObj step;
    step.m_bBinary = c.binary ? 1 : 0;
    step.m_station = c.station;
    step.m_kind = c.kind;
    step.SetSendText(c.send);
    step.SetExpect(c.expect);
    step.m_bAcceptOne = c.acceptOne ? 1 : 0;
    std::vector<std::uint8_t> reply(c.reply.begin(), c.reply.end());
    reply.push_back(0);  // text replies come zero-terminated
    // The length passed leaves out the added zero, so MatchReply judges only the reply bytes.
    EXPECT_EQ(step.MatchReply(reply.data(), static_cast<int>(c.reply.size())), c.matched);
    EXPECT_EQ(step.m_bEchoSeen, c.echoSeen ? 1 : 0);
}

using namespace std::string_literals;
// The name lambda turns each case name into the test name, so names must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, MatchReplyTest,
    ::testing::Values(
        // Binary frames: station, then the status byte of 0x42 and 0xAC only.
        MatchCase{"isp_ok", true, 1, "", StepKind::kPlcEnterIsp, "", true, "\x01\xAC\x00"s, 1,
                  false},
        MatchCase{"isp_status_2", true, 1, "", StepKind::kPlcEnterIsp, "", true, "\x01\xAC\x02"s, 0,
                  false},
        MatchCase{"isp_status_1", true, 1, "", StepKind::kPlcEnterIsp, "", true, "\x01\xAC\x01"s, 0,
                  false},
        MatchCase{"model_any_status", true, 1, "", StepKind::kPlcReadModel, "", true,
                  "\x01\x40\x07"s, 1, false},
        MatchCase{"wrong_station", true, 1, "", StepKind::kPlcStop, "", true, "\x02\xAC\x00"s, 0,
                  false},
        MatchCase{"stop_ok", true, 1, "", StepKind::kPlcStop, "", true, "\x01\x42\x00\x12\x34"s, 1,
                  false},
        MatchCase{"stop_status_5", true, 1, "", StepKind::kPlcStop, "", true, "\x01\x42\x05"s, 0,
                  false},
        MatchCase{"station_255", true, 255, "", StepKind::kPlcStop, "", true, "\xFF\x42\x00"s, 1,
                  false},
        // A status byte that has not arrived is not read as success.
        MatchCase{"stop_without_status", true, 1, "", StepKind::kPlcStop, "", true, "\x01\x42"s, 0,
                  false},
        MatchCase{"one_byte", true, 1, "", StepKind::kPlcStop, "", true, "\x01"s, 0, false},
        // Text steps.
        MatchCase{"probe_echo", false, 0, "U 49288\r", StepKind::kUnlock, "0", false, "?", 1, true},
        MatchCase{"sync", false, 0, "Synchronized\r\n", StepKind::kSynchronized, "OK", false,
                  "Synchronized\r\nOK\r\n", 1, false},
        MatchCase{"unlock_no_expect", false, 0, "U 49288\r", StepKind::kUnlock, "", false,
                  "garbage", 1, false},
        MatchCase{"probe_cr_echo", false, 0, "?\r\n", StepKind::kSyncProbe, "Synchronized", false,
                  "?\r\n", 1, true},
        MatchCase{"probe_answer", false, 0, "?\r\n", StepKind::kSyncProbe, "Synchronized", false,
                  "xSynchronized\r\n", 1, false},
        MatchCase{"probe_other", false, 0, "?\r\n", StepKind::kSyncProbe, "Synchronized", false,
                  "Sync", 0, false},
        MatchCase{"prepare_ok", false, 0, "P 0 1\r", StepKind::kPrepare, "0", false,
                  "P 0 1\r\n0\r\n", 1, false},
        MatchCase{"checksum_ok", false, 0, "1234\r", StepKind::kChecksum, "OK", false,
                  "1234\r\nOK\r\n", 1, false},
        MatchCase{"status_no_lf", false, 0, "P 0 1\r", StepKind::kPrepare, "0", false,
                  "P 0 1\r0\r\n", 1, false},
        MatchCase{"status_1_refused", false, 0, "P 0 1\r", StepKind::kPrepare, "0", false,
                  "P 0 1\r\n1\r\n", 0, false},
        MatchCase{"status_1_accept_one", false, 0, "P 0 1\r", StepKind::kPrepare, "0", true,
                  "P 0 1\r\n1\r\n", 1, false},
        MatchCase{"status_resend", false, 0, "1234\r", StepKind::kChecksum, "OK", false,
                  "1234\r\nRESEND\r\n", 0, false},
        MatchCase{"status_9", false, 0, "C 0 1 2\r", StepKind::kCopy, "0", false,
                  "C 0 1 2\r\n9\r\n", 0, false},
        MatchCase{"no_cr", false, 0, "P 0 1\r", StepKind::kPrepare, "0", false, "0 OK 0", 0, false},
        MatchCase{"cr_at_end", false, 0, "P 0 1\r", StepKind::kPrepare, "0", false, "P 0 1\r", 0,
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// A null reply is refused in both text and binary mode, even with a length of 5.
TEST(MatchReply, NullReplyNeverMatches) {
    COrderObj step;
    EXPECT_EQ(step.MatchReply(nullptr, 5), 0);
    step.m_bBinary = 1;
    EXPECT_EQ(step.MatchReply(nullptr, 5), 0);
}

TEST(FindStatus, LooksOnlyWithinTheGivenLength) {
    COrderObj step;
    const std::uint8_t reply[] = {'P', '\r', '\n', '0'};
    // With length 3 the status line after CR LF has not arrived yet; with 4 the "0" is inside the
    // range.
    EXPECT_FALSE(step.FindStatus(reply, 3));  // the "0" lies past the length
    EXPECT_TRUE(step.FindStatus(reply, 4));
    EXPECT_FALSE(step.FindStatus(reply, 0));
}

TEST(SetDefaultExpect, FlashCommandsExpectZeroAndOkWins) {
    struct Case {
        const char* send;
        StepKind kind;
        bool expectOK;
        const char* expect;
    };
    // m_bExpectOK turns the erase and checksum cases into "OK", but the untyped step with no send
    // text still expects nothing. Erase, prepare, copy and write-to-RAM otherwise expect the
    // status "0", while unlock and compare expect nothing.
    const Case cases[] = {
        {"E 0 5\r", StepKind::kErase, true, "OK"},
        {"E 0 5\r", StepKind::kErase, false, "0"},
        {"P 0 29\r", StepKind::kPrepare, false, "0"},
        {"C 0 1 2\r", StepKind::kCopy, false, "0"},
        {"W 268435968 512\r", StepKind::kWriteToRam, false, "0"},
        {"U 49288\r", StepKind::kUnlock, false, ""},
        {"1234\r", StepKind::kChecksum, true, "OK"},
        {"", StepKind::kUntyped, true, ""},
        {"M 0 1 2\r", StepKind::kCompare, false, ""},
    };
    for (const Case& c : cases) {
        COrderObj step;
        step.m_kind = c.kind;
        step.SetSendText(c.send);
        step.m_bExpectOK = c.expectOK ? 1 : 0;
        step.SetDefaultExpect();
        EXPECT_STREQ(step.m_expect.data(), c.expect) << c.send;
    }
}

// Every field is set away from its default value, so a field that Clone failed to copy would show
// up below.
TEST(Clone, CopiesEveryFieldButWaitsForOneLine) {
    COrderObj step;
    step.SetSendText("E 0 5\r");
    step.SetExpect("0");
    const std::uint8_t raw[] = {1, 2, 3};
    step.SetData(raw, 3);
    step.m_nReplyLines = 3;
    step.m_bExpectOK = 1;
    step.m_station = 7;
    step.m_bBinary = 1;
    step.m_kind = StepKind::kErase;
    step.m_bDropOnModel = 1;
    step.m_bAcceptOne = 1;
    step.m_bEchoSeen = 1;
    step.m_echoGroup = 2;
    step.m_bEchoFilter = 1;
    step.m_bWaitReply = 0;

    const auto copy = step.Clone();
    // The reply line count becomes 1 instead of the original's 3.
    EXPECT_EQ(copy->m_nReplyLines, 1);
    EXPECT_EQ(copy->m_nSendLen, step.m_nSendLen);
    EXPECT_EQ(copy->m_send, step.m_send);
    EXPECT_STREQ(copy->m_expect.data(), "0");
    EXPECT_EQ(copy->m_data, step.m_data);
    EXPECT_EQ(copy->m_nDataLen, 3);
    EXPECT_EQ(copy->m_bExpectOK, 1);
    EXPECT_EQ(copy->m_station, 7);
    EXPECT_EQ(copy->m_bBinary, 1);
    EXPECT_EQ(copy->m_kind, StepKind::kErase);
    EXPECT_EQ(copy->m_bDropOnModel, 1);
    EXPECT_EQ(copy->m_bAcceptOne, 1);
    EXPECT_EQ(copy->m_bEchoSeen, 1);
    EXPECT_EQ(copy->m_echoGroup, 2);
    EXPECT_EQ(copy->m_bEchoFilter, 1);
    EXPECT_EQ(copy->m_bWaitReply, 0);
}

TEST(OrderData, StoresOnlyLengthsBelow1024) {
    COrderObj step;
    std::uint8_t out[1024] = {};
    int length = -5;
    EXPECT_EQ(step.GetData(out, &length), -1);  // nothing stored yet
    // A failed GetData leaves the caller's length untouched, so the -5 survives.
    EXPECT_EQ(length, -5);

    std::vector<std::uint8_t> big(1024, 0xAB);
    step.SetData(big.data(), 1024);  // ignored
    EXPECT_EQ(step.m_nDataLen, 0);
    // 1023 bytes is the largest amount stored; the 1024-byte call above left the step empty.
    step.SetData(big.data(), 1023);
    EXPECT_EQ(step.GetData(out, &length), 1023);
    EXPECT_EQ(length, 1023);
    EXPECT_EQ(out[1022], 0xAB);

    const std::uint8_t small[] = {9, 8};
    step.SetData(small, 2);
    step.SetData(nullptr, 2);  // ignored: keeps the last data
    step.SetData(small, 0);
    // Neither the null pointer nor the zero length replaced the two bytes stored before them.
    EXPECT_EQ(step.GetData(out, &length), 2);
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(step.GetData(nullptr, &length), -1);
}

TEST(OrderSend, TextStaysTerminatedAndTooLongIsRefused) {
    COrderObj step;
    step.m_kind = StepKind::kPrepare;
    step.SetSendText("P 0 29\r");
    EXPECT_EQ(step.m_nSendLen, 7);
    EXPECT_EQ(step.IsFlashCommand(), 1);
    std::string longText(2000, 'x');
    step.SetSendText(longText.c_str());  // longer than the buffer: kept as was
    // The 2000-character text is refused as a whole, so the earlier text and its length of 7 stay.
    EXPECT_EQ(step.m_nSendLen, 7);
    step.SetSendText("A 0\r");
    EXPECT_EQ(step.m_nSendLen, 4);
    EXPECT_EQ(step.m_send[4], 0);  // the tail of the longer text is gone
    step.m_kind = StepKind::kUntyped;
    // IsFlashCommand follows m_kind, not the send text: the text is unchanged, but the untyped
    // kind gives 0.
    EXPECT_EQ(step.IsFlashCommand(), 0);
    std::string longExpect(100, 'y');
    step.SetExpect(longExpect.c_str());
    // SetExpect shortens the 100-character text to 47 characters instead of refusing it as
    // SetSendText does.
    EXPECT_EQ(std::strlen(step.m_expect.data()), 47u);
}

}  // namespace
