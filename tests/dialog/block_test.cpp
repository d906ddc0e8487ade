// One RAM load through the link worker against a scripted bootloader on a
// real pseudo-terminal, with and without send-ahead: a garbled data-line
// echo is left to the block's checksum verdict, and a bootloader that
// answers RESEND for ever ends the run.
#include <chrono>
#include <thread>

#include "protocol/Programming.h"
#include "protocol/UpdateStatus.h"
#include "tests/dialog/DialogFixture.h"

namespace {

// The bootloader's side: echoes every line as received and answers commands
// with 0 and checksums with `verdict`. The echo of data line `garble`
// (counted from 1 over the whole run) has its CR turned into another byte.
struct ScriptedBootloader {
    std::string verdict = "OK";
    int garble = 0;

    std::string Take(const std::string& bytes) {
        m_pending += bytes;
        std::string out;
        for (;;) {
            const auto cr = m_pending.find('\r');
            if (cr == std::string::npos) break;
            std::size_t end = cr + 1;
            if (end < m_pending.size() && m_pending[end] == '\n') ++end;
            if (end == m_pending.size() && m_pending.back() == '\r' && IsData(m_pending))
                break;  // the LF of a data line is still to come
            std::string line = m_pending.substr(0, end);
            m_pending.erase(0, end);
            const std::string text = line.substr(0, cr);
            sent.push_back(text);
            if (IsData(text)) {
                if (++dataLines == garble) line[cr] = 'X';
                out += line;
            } else if (text.find_first_not_of("0123456789") == std::string::npos) {
                ++checksums;
                out += line + verdict + "\r\n";
            } else {
                out += line + "0\r\n";
            }
        }
        return out;
    }
    static bool IsData(const std::string& text) {
        return !text.empty() && text[0] != 'W' && text[0] != 'P' && text[0] != 'C' &&
               text.find_first_not_of("0123456789\r\n") != std::string::npos;
    }

    std::vector<std::string> sent;  // every line the host sent, in order
    int dataLines = 0;
    int checksums = 0;

  private:
    std::string m_pending;
};

class BlockTest : public DialogTest, public ::testing::WithParamInterface<bool> {
  protected:
    // A run in its programming phase with one RAM load of 512 bytes queued
    // (W, 12 data lines, checksum, prepare, copy).
    void QueueOneLoad() {
        InitOpen();
        app.m_sendAhead = GetParam() ? 1 : 0;
        dlg->OnButtonStart();
        dlg->TicksOff();
        {
            std::lock_guard<std::mutex> guard(dlg->m_lock);
            dlg->m_queue.clear();
            dlg->m_bEntryPhase = false;
            dlg->SetStepText("Update......");
            std::vector<std::uint8_t> chunk(512);
            for (std::size_t i = 0; i < chunk.size(); ++i)
                chunk[i] = static_cast<std::uint8_t>(i * 7 + 3);
            CProgrammingQueue builder(dlg->m_queue, dlg->m_layout);
            builder.WriteToSector2(chunk.data(), 512, 0x3000, 3, 1);
        }
        view.Reset();
        dlg->Worker().SetAwaitingReply(false);
        dlg->StartWorker();
    }
    // Ticks (1 ms of fake time each) and answers until the run ends.
    int Drive(ScriptedBootloader& boot) {
        for (int i = 0; i < 20000; ++i) {
            dlg->PollLink();
            const std::string out = pty.ReadAll();
            if (!out.empty()) pty.Write(boot.Take(out));
            for (auto& [code, value] : view.TakePosted())
                if (code == STATUS_SUCCEEDED || code == STATUS_FAILED) return code;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            clock.Advance(1);
        }
        return -1;
    }
};

TEST_P(BlockTest, GarbledDataLineEchoIsLeftToTheChecksumVerdict) {
    QueueOneLoad();
    ScriptedBootloader boot;
    boot.garble = 3;
    EXPECT_EQ(Drive(boot), STATUS_SUCCEEDED);
    // Every line went out once: the garbled echo made no data line go again.
    EXPECT_EQ(boot.dataLines, 12);
    EXPECT_EQ(boot.checksums, 1);
    ASSERT_FALSE(boot.sent.empty());
    EXPECT_EQ(boot.sent.back().rfind("C ", 0), 0u) << boot.sent.back();
}

TEST_P(BlockTest, EndlessResendEndsTheRunAfterEightResends) {
    QueueOneLoad();
    ScriptedBootloader boot;
    boot.verdict = "RESEND";
    EXPECT_EQ(Drive(boot), STATUS_FAILED);
    EXPECT_EQ(boot.checksums, 1 + CReplyDispatcher::kMaxResends);
    EXPECT_EQ(boot.dataLines, 12 * (1 + CReplyDispatcher::kMaxResends));
}

TEST_P(BlockTest, UnreadableVerdictEndsTheRunWithoutAGuess) {
    QueueOneLoad();
    ScriptedBootloader boot;
    boot.verdict = "OX";
    EXPECT_EQ(Drive(boot), STATUS_FAILED);
    EXPECT_EQ(boot.checksums, 1);  // neither resent nor taken as OK
    EXPECT_EQ(boot.sent.back().find_first_not_of("0123456789"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(SendAhead, BlockTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "On" : "Off";
                         });

}  // namespace
