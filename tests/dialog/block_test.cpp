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
    // Verdicts go out only this many calls after the checksum's echo, so the
    // host reads them on their own.
    int holdVerdict = 0;
    // The last `tailBytes` of a block's echoes (ending with the checksum's)
    // go out `holdTail` calls after the rest, so the host reads them at once
    // after it has read the rest.
    int tailBytes = 0;
    int holdTail = 0;

    std::string Take(const std::string& bytes) {
        m_pending += bytes;
        std::string out;
        for (auto it = m_later.begin(); it != m_later.end();) {
            if (--it->calls > 0) {
                ++it;
                continue;
            }
            out += it->bytes;
            it = m_later.erase(it);
        }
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
                out += line;
                int delay = 0;
                if (tailBytes > 0 && static_cast<int>(out.size()) > tailBytes) {
                    delay = holdTail;
                    m_later.push_back({delay, out.substr(out.size() - tailBytes)});
                    out.resize(out.size() - tailBytes);
                }
                if (holdVerdict > 0)
                    m_later.push_back({delay + holdVerdict, verdict + "\r\n"});
                else if (delay > 0)
                    m_later.back().bytes += verdict + "\r\n";
                else
                    out += verdict + "\r\n";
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
    struct Later {
        int calls;  // Take calls left before the bytes go out
        std::string bytes;
    };
    std::string m_pending;
    std::vector<Later> m_later;
};

class BlockTest : public DialogTest, public ::testing::WithParamInterface<bool> {
  protected:
    // A run in its programming phase with one RAM load of 512 bytes queued
    // (W, 12 data lines, checksum, prepare, copy).
    void QueueOneLoad(int bytes = 512) {
        InitOpen();
        app.m_sendAhead = GetParam() ? 1 : 0;
        dlg->OnButtonStart();
        dlg->TicksOff();
        {
            std::lock_guard<std::mutex> guard(dlg->m_session.Lock());
            dlg->m_session.Queue().clear();
            dlg->m_session.Run().entryPhase = false;
            dlg->m_session.Run().programming = true;
            std::vector<std::uint8_t> chunk(static_cast<std::size_t>(bytes));
            for (std::size_t i = 0; i < chunk.size(); ++i)
                chunk[i] = static_cast<std::uint8_t>(i * 7 + 3);
            // More than the LPC17xx's 512-byte RAM half: the LPC2364's 4 KB load.
            if (bytes > 512) dlg->m_session.Chip().layout.SetupSectorLayout(10);
            CProgrammingQueue builder(dlg->m_session.Queue(), dlg->m_session.Chip().layout);
            ASSERT_EQ(builder.WriteToSector2(chunk.data(), bytes, 0x3000, 3, 1), 1);
        }
        view.Reset();
        dlg->Worker().SetAwaitingReply(false);
        dlg->StartWorker();
    }
    // Ticks (1 ms of fake time each) and answers until the run ends.
    int Drive(ScriptedBootloader& boot) {
        for (int i = 0; i < 20000; ++i) {
            dlg->PollLink();
            const std::string reply = boot.Take(pty.ReadAll());
            if (!reply.empty()) pty.Write(reply);
            view.Deliver();
            if (const RunResult& end = dlg->LastRunResult(); end.Ended())
                return end.Succeeded() ? STATUS_SUCCEEDED : STATUS_FAILED;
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

TEST_P(BlockTest, VerdictReadOnItsOwnAfterAFullReplyBufferIsFound) {
    // A group's echoes: 20 data lines of 63 bytes and the checksum's, about
    // 1266 bytes. The host reads the first ~1016 on their own, then the last
    // 250 (the checksum's echo among them) in one read that fills the 1024-byte
    // reply buffer, then the verdict alone. Emptying the full buffer before
    // the verdict's read would throw the checksum's echo away, and the
    // verdict could not be told from other lines.
    QueueOneLoad(4096);
    ScriptedBootloader boot;
    boot.tailBytes = 250;
    boot.holdTail = 40;
    boot.holdVerdict = 40;
    EXPECT_EQ(Drive(boot), STATUS_SUCCEEDED);
    EXPECT_EQ(boot.checksums, 5);  // 92 lines: four groups of 20 and the rest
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
