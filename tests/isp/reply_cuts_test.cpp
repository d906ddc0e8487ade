// Answers of several lines reach the host in pieces: at the line rate a
// read takes what has come so far, so a cut may fall anywhere, a CR LF
// between two reads included. Every answer, cut at any two points and read
// through the link's real accumulator and the dispatcher as the link worker
// joins them, must finish its step with the same result as when it comes
// whole, with each of the echo line ends boot ROMs send.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "IspTest.h"
#include "link/ReplyCompletion.h"
#include "protocol/IspEntry.h"
#include "protocol/IspQuery.h"
#include "protocol/Programming.h"
#include "protocol/UpdateStatus.h"

namespace {

struct Exchange {
    FakeHost host;
    DrivenDispatcher dispatcher{host};
    COrderQueue queue;
};

// What a finished step left behind, for comparing one cut with another.
using Outcome = std::function<std::string(const Exchange&)>;

struct Case {
    const char* name;
    std::function<void(COrderQueue&)> build;  // the step under test at the head
    std::vector<std::string> lines;           // the answer's lines after the echo
    std::string expected;                     // the outcome
    Outcome outcome;
};

std::string Joined(const std::vector<std::string>& parts) {
    std::string s;
    for (const auto& p : parts) s += (s.empty() ? "" : ",") + p;
    return s;
}

std::string QueryValues(const Exchange& run) {
    if (run.host.answers.size() != 1) return "answers: " + std::to_string(run.host.answers.size());
    const IspQueryAnswer& a = run.host.answers[0].second;
    return std::to_string(a.status) + ":" + Joined(a.values);
}

std::string Traces(const Exchange& run) { return Joined(run.host.traces); }

void HeadOf(COrderQueue& queue, StepKind kind) {
    while (!queue.empty() && queue.front()->m_kind != kind) queue.pop_front();
}

std::vector<Case> Cases() {
    const auto entry = [](StepKind kind) {
        return [kind](COrderQueue& queue) {
            platform::UserMessage error;
            BuildPlainEntry(queue, IspEntryOptions{}, error);
            HeadOf(queue, kind);
        };
    };
    const auto query = [](std::unique_ptr<COrderObj> (*make)()) {
        return [make](COrderQueue& queue) { queue.push_back(make()); };
    };
    const auto programming = [](StepKind kind, bool verify) {
        return [kind, verify](COrderQueue& queue) {
            CProgrammingQueue programming(queue, Layout(29));
            if (verify) {
                programming.SetVerify(true);
                const auto data = Pattern(512);
                programming.WriteToSector2(data.data(), 512, 0x1000, 1, 1);
            } else {
                programming.QueueBlankChecks(1);
            }
            HeadOf(queue, kind);
        };
    };
    return {
        {"J: status and the part identification",
         entry(StepKind::kPartId),
         {"0", "637615927"},
         "26013F37",
         [](const Exchange& run) {
             char hex[16];
             std::snprintf(hex, sizeof hex, "%08X", run.dispatcher.PartId());
             return std::string(hex);
         }},
        {"K: status and two version parts",
         query(BootCodeQuery),
         {"0", "4", "1"},
         "0:4,1",
         QueryValues},
        {"N: status and four words",
         query(SerialNumberQuery),
         {"0", "11", "22", "33", "4294967295"},
         "0:11,22,33,4294967295",
         QueryValues},
        {"I asked as a question: not blank, offset and word",
         [](COrderQueue& queue) { queue.push_back(BlankCheckQuery(1, 1)); },
         {"8", "0", "14156517"},
         "8:0,14156517",
         QueryValues},
        {"I before a sector is written: not blank, offset and word",
         programming(StepKind::kSectorBlankCheck, false),
         {"8", "4", "268468224"},
         "blank check \"I 0 0\": not blank (word 268468224 at offset 4); the sector is erased "
         "before it is written",
         Traces},
        {"M: compare error and the offset",
         programming(StepKind::kCompare, true),
         {"10", "516"},
         "Verify failed: the flash at 0x00001204 differs from the image.",
         [](const Exchange& run) { return run.dispatcher.VerifyFailure(); }},
        {"P: echo and status",
         programming(StepKind::kPrepare, true),
         {"0"},
         "C 4096 268435968 1024\r",
         // The prepare is done and the copy behind it is next.
         [](const Exchange& run) {
             return run.queue.empty() ? std::string("empty") : SendOf(*run.queue.front());
         }},
    };
}

// The echo of a command as boot ROMs send it: its text, then CR LF, CR
// alone (the LPC17xx) or CR LF LF.
const std::vector<std::pair<const char*, const char*>> kEchoEnds = {
    {"CR LF", "\r\n"}, {"CR", "\r"}, {"CR LF LF", "\r\n\n"}};

std::string Answer(const COrderObj& step, const char* echoEnd,
                   const std::vector<std::string>& lines) {
    std::string text = SendOf(step);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    std::string answer = text + echoEnd;
    for (const auto& line : lines) answer += line + "\r\n";
    return answer;
}

// Feeds `pieces` one after the other through the accumulator, each
// delivered reply joined to what the step received before and handed to
// the dispatcher, until the step is finished (or, for a compare error, the
// run ended). What was left unread.
std::string Play(Exchange& run, const std::vector<std::string>& pieces, bool* finished) {
    CReplyAccumulator link;
    CExchangeLog log;
    const COrderObj& step = *run.queue.front();
    std::string received, left;
    *finished = false;
    for (const auto& piece : pieces) {
        if (*finished) {
            left += piece;
            continue;
        }
        std::uint8_t reply[kReplyLimit];
        int length = 0;
        if (link.Append(reinterpret_cast<const std::uint8_t*>(piece.data()),
                        static_cast<int>(piece.size()), step.m_bBinary, step.m_nReplyLines, reply,
                        &length) < 1)
            continue;
        received.append(reinterpret_cast<const char*>(reply), static_cast<std::size_t>(length));
        const int code = run.dispatcher.Receive(
            run.queue, log, reinterpret_cast<const std::uint8_t*>(received.data()),
            static_cast<int>(received.size()));
        *finished = code == 1 || !run.host.failures.empty();
    }
    return left;
}

TEST(ReplyCuts, EveryAnswerIsReadWholeWhereverItIsCut) {
    for (const Case& c : Cases()) {
        for (const auto& [endName, echoEnd] : kEchoEnds) {
            SCOPED_TRACE(std::string(c.name) + ", echo ended by " + endName);
            std::string answer;
            {
                Exchange run;
                c.build(run.queue);
                ASSERT_FALSE(run.queue.empty());
                answer = Answer(*run.queue.front(), echoEnd, c.lines);
            }
            const std::size_t n = answer.size();
            for (std::size_t i = 0; i <= n; ++i) {
                for (std::size_t j = i; j <= n; ++j) {
                    Exchange run;
                    c.build(run.queue);
                    std::vector<std::string> pieces;
                    for (auto [from, to] : {std::pair{std::size_t{0}, i}, {i, j}, {j, n}})
                        if (to > from) pieces.push_back(answer.substr(from, to - from));
                    bool finished = false;
                    const std::string left = Play(run, pieces, &finished);
                    ASSERT_TRUE(finished) << "cut at " << i << " and " << j << " of "
                                          << ::testing::PrintToString(answer);
                    // Only the LF of the last line may still be on its way.
                    EXPECT_EQ(left.find_first_not_of('\n'), std::string::npos)
                        << "cut at " << i << " and " << j;
                    EXPECT_EQ(c.outcome(run), c.expected) << "cut at " << i << " and " << j;
                }
            }
        }
    }
}

}  // namespace
