// The reply dispatcher during ISP entry: probe answers, echo pruning, the
// status rule, frame replies, the model exchange and CPU identification.
#include <gtest/gtest.h>

#include "IspTest.h"
#include "protocol/IspEntry.h"
#include "protocol/UpdateStatus.h"

namespace {

class Dispatch : public ::testing::Test {
  protected:
    void First(bool ispCommand = true) {
        IspEntryOptions options;
        options.ispCommand = ispCommand;
        dispatcher.SetProgressTotal(BuildFirstEntry(queue, options, error));
    }
    void Reset() { dispatcher.SetProgressTotal(BuildResetEntry(queue, IspEntryOptions{}, error)); }
    // Drops head steps until the one that sends `send` is current.
    void AdvanceTo(const std::string& send) {
        while (!queue.empty() && SendOf(*queue.front()) != send) queue.pop_front();
        ASSERT_FALSE(queue.empty());
    }
    int Reply(const std::string& bytes) { return Feed(dispatcher, queue, bytes); }

    FakeHost host;
    platform::UserMessage error;
    COrderQueue queue;
    DrivenDispatcher dispatcher{host};
};

using Strings = std::vector<std::string>;

const std::string kStopFrame = Bytes({0x01, 0x42, 0x00, 0x10, 0xA0});
const std::string kReadModelFrame = Bytes({0x01, 0x40, 0x01, 0xD0});

TEST_F(Dispatch, ProbeAnsweredSynchronizedDropsPreambleAndEscape) {
    First();
    EXPECT_EQ(Reply("Synchronized\r\n"), 1);
    EXPECT_EQ(Sends(queue),
              (Strings{"Synchronized\r\n", "11000\r\n", "U 49288\r\n", "J\r\n", "K\r\n", "N\r\n"}));
    EXPECT_EQ(host.timeout, 1000);
    ASSERT_FALSE(host.posts.empty());
    // 13 steps built, 6 left.
    EXPECT_EQ(host.posts.back(), std::make_pair(int{STATUS_PROGRESS}, 7L * 1000000 / 13));
}

TEST_F(Dispatch, ProbeAnsweredByItsEchoDropsThePlainHandshake) {
    First();
    EXPECT_EQ(Reply("?\r\n1\r\n"), 1);
    EXPECT_EQ(Sends(queue), (Strings{"\x1b", "U 49288\r\n", "J\r\n", "K\r\n", "N\r\n"}));
}

TEST_F(Dispatch, ResetSequenceGoesOnlyAfterAnEchoedProbe) {
    Reset();
    EXPECT_EQ(Reply("Synchronized\r\n"), 1);
    EXPECT_EQ(Sends(queue), (Strings{"Synchronized\r\n", "U 49288\r\n"}));

    Reset();
    EXPECT_EQ(Reply("?\r\n1\r\n"), 1);
    EXPECT_EQ(Sends(queue), (Strings{"\x1b", "U 49288\r\n", "G 0 T\r\n"}));
}

TEST_F(Dispatch, AnyProbeReplyDropsThePreambleEvenUnaccepted) {
    First();
    host.timeout = 2000;
    EXPECT_EQ(Reply("xyz\r\n"), -1);
    EXPECT_EQ(host.timeout, 1000);
    EXPECT_EQ(Sends(queue), (Strings{"?\r\n", "Synchronized\r\n", "11000\r\n", "\x1b",
                                     "U 49288\r\n", "J\r\n", "K\r\n", "N\r\n"}));
}

TEST_F(Dispatch, StatusRuleOnEntrySteps) {
    struct Case {
        std::string reply;
        int result;
    };
    for (const Case& c : std::vector<Case>{
             {"U 49288\r\n0\r\n", 1},
             {"U 49288\r\n1\r\n", 1},  // every entry step accepts 1
             {"U 49288\r\n", -1},      // the status line has not come yet
             {"U 49288\r\n5\r\n", -1},
             {"U 49288", -1},
         }) {
        SCOPED_TRACE(c.reply);
        First(false);
        AdvanceTo("U 49288\r\n");
        const std::size_t before = queue.size();
        EXPECT_EQ(Reply(c.reply), c.result);
        EXPECT_EQ(queue.size(), c.result == 1 ? before - 1 : before);
    }
}

TEST_F(Dispatch, FrameReplies) {
    struct Case {
        int frame;  // index of the frame step in the first-attempt queue
        std::string reply;
        int result;
    };
    for (const Case& c : std::vector<Case>{
             {3, Bytes({0x01, 0xAC, 0x00}), 1},
             {3, Bytes({0x01, 0xAC, 0x01}), -1},  // status not zero
             {3, Bytes({0x02, 0xAC, 0x00}), -1},  // another station
             {1, Bytes({0x01, 0x42, 0x00}), 1},
             {1, Bytes({0x01, 0x42, 0x05}), -1},
             {2, Bytes({0x01, 0x40, 0x07, 0x33}), 1},  // no status byte for 0x40
         }) {
        SCOPED_TRACE(c.frame);
        First();
        for (int i = 0; i < c.frame; ++i) queue.pop_front();
        EXPECT_EQ(Reply(c.reply), c.result);
    }
}

TEST_F(Dispatch, ModelReplyChoosesTheImageAndIspEraseSkipsTheFullErase) {
    First();
    queue.pop_front();  // probe
    queue.pop_front();  // stop
    host.ispErase = 1;
    const std::string reply = Bytes({0x01, 0x40, 0x12, 0x34, 0x56});
    EXPECT_EQ(Reply(reply), 1);
    EXPECT_EQ(host.chooseRequest, Bytes({0x01, 0x40, 0x01, 0xD0}));
    EXPECT_EQ(host.chooseReply, reply);
    EXPECT_TRUE(dispatcher.IspEraseReported());
    EXPECT_FALSE(dispatcher.SkipFullErase());  // only the enter-ISP answer applies it
    EXPECT_EQ(Reply(Bytes({0x01, 0xAC, 0x00})), 1);
    EXPECT_TRUE(dispatcher.SkipFullErase());

    dispatcher.BeginIspEntry();
    EXPECT_FALSE(dispatcher.SkipFullErase());
    EXPECT_FALSE(dispatcher.IspEraseReported());
}

// The dispatcher asks and the run decides: until the run's answer comes,
// the model step stays at the head and nothing is pruned or posted.
TEST_F(Dispatch, ModelReplyWaitsForTheRunsChoice) {
    First();
    queue.pop_front();  // probe
    queue.pop_front();  // stop
    const std::string reply = Bytes({0x01, 0x40, 0x12});
    queue.back()->m_bDropOnModel = 1;
    const std::size_t before = queue.size();
    CExchangeLog log;
    const DispatchResult asked =
        dispatcher.OnReceive(queue, log, reinterpret_cast<const std::uint8_t*>(reply.data()), 3);
    EXPECT_EQ(asked.code, -1);
    EXPECT_EQ(asked.ask, DispatchAsk::kChooseImage);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(asked.request), asked.requestLength),
              Bytes({0x01, 0x40, 0x01, 0xD0}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(asked.reply), asked.replyLength), reply);
    EXPECT_EQ(asked.step, queue.front().get());
    EXPECT_EQ(asked.progress, -1);
    EXPECT_EQ(queue.size(), before);

    // The choice (not an old PLC type) drops the marked step; the model
    // step is done.
    const DispatchResult done = dispatcher.FinishModelRead(queue, ModelReadAnswer{});
    EXPECT_EQ(done.code, 1);
    EXPECT_EQ(done.failure, DispatchResult::kNoFailure);
    EXPECT_EQ(queue.size(), before - 2);
    EXPECT_FALSE(queue.back()->m_bDropOnModel);
    EXPECT_EQ(done.progress, 4L * 1000000 / 13);  // 13 steps built, 9 left
}

// The model asked before the stop: answered, it stands for the model read
// behind the stop, which goes; a run that ended itself there (its own
// failure posted) gets no second failure, and nothing more is sent.
TEST_F(Dispatch, ModelReadBeforeTheStopReplacesTheOneAfterIt) {
    for (const ModelReadAnswer::Next next :
         {ModelReadAnswer::Next::kGoOn, ModelReadAnswer::Next::kEnded}) {
        IspEntryOptions options;
        options.modelBeforeStop = true;
        dispatcher.SetProgressTotal(BuildFirstEntry(queue, options, error));
        EXPECT_EQ(Sends(queue)[1], kReadModelFrame);
        EXPECT_EQ(Sends(queue)[2], kStopFrame);
        EXPECT_EQ(Sends(queue)[3], kReadModelFrame);
        queue.pop_front();  // probe
        CExchangeLog log;
        const std::string reply = Bytes({0x01, 0x40, 0x12});
        const DispatchResult asked = dispatcher.OnReceive(
            queue, log, reinterpret_cast<const std::uint8_t*>(reply.data()), 3);
        ASSERT_EQ(asked.ask, DispatchAsk::kChooseImage);
        ModelReadAnswer answer;
        answer.next = next;
        const DispatchResult done = dispatcher.FinishModelRead(queue, answer);
        EXPECT_EQ(done.failure, DispatchResult::kNoFailure);
        if (next == ModelReadAnswer::Next::kEnded) {
            EXPECT_EQ(done.code, -1);
        } else {
            EXPECT_EQ(done.code, 1);
            EXPECT_EQ(Sends(queue)[0], kStopFrame);
            EXPECT_EQ(Sends(queue)[1].substr(0, 2), Bytes({0x01, 0xAC}));
        }
        queue.clear();
    }
}

TEST_F(Dispatch, RejectedModelEndsTheRunWithSourceLost) {
    First();
    queue.pop_front();
    queue.pop_front();
    host.chooseResult = 2;
    EXPECT_EQ(Reply(Bytes({0x01, 0x40, 0x00})), -1);
    EXPECT_EQ(host.failures, std::vector<int>{FAILURE_SOURCE_LOST});
    EXPECT_EQ(Sends(queue).front(), Bytes({0x01, 0x40, 0x01, 0xD0}));
}

TEST_F(Dispatch, CompareCpuIdSetsTheModelAndLoadsTheImage) {
    struct Case {
        std::string id;
        int modelIndex;  // -1: left alone
        std::string trace;
    };
    for (const Case& c : std::vector<Case>{
             {"637615927", 9, "CompareCPUID: ID = 0x26013F37,1768"},
             {"637613875", 10, "CompareCPUID: ID = 0x26013733,1765"},
             {"369162498", 3, "CompareCPUID: ID = 0x1600F902,2364"},
             {"673005383", 9, "CompareCPUID: ID = 0x281D3F47,1788"},
             {"4293984240", -1, "CompareCPUID: ID = 0x7FFFFFFF,unknow"},  // saturates like strtol
             {"12345", -1, "CompareCPUID: ID = 0x3039,unknow"},
         }) {
        SCOPED_TRACE(c.id);
        host = FakeHost{};
        First(false);
        AdvanceTo("J\r\n");
        const bool unknown = c.modelIndex < 0;
        if (unknown) {
            // An unknown number is asked for again; the same one twice is taken.
            EXPECT_EQ(Reply("J\r\n0\r\n" + c.id + "\r\n"), -1);
            EXPECT_TRUE(host.calls.empty());
            host.traces.clear();
        }
        EXPECT_EQ(Reply("J\r\n0\r\n" + c.id + "\r\n"), 1);
        EXPECT_EQ(host.modelIndex, c.modelIndex);
        EXPECT_EQ(host.traces, std::vector<std::string>{c.trace});
        EXPECT_EQ(host.calls, (std::vector<std::string>{"ApplyModelSelection", "LoadImageForRun"}));
        EXPECT_EQ(Sends(queue), (Strings{"K\r\n", "N\r\n"}));  // read for the run's record
        EXPECT_TRUE(host.failures.empty());
    }
}

TEST_F(Dispatch, ImageThatFailsToLoadEndsTheRunWithSourceLost) {
    First(false);
    AdvanceTo("J\r\n");
    host.loadResult = false;
    host.queue = &queue;
    EXPECT_EQ(Reply("J\r\n0\r\n637615927\r\n"), -1);
    EXPECT_EQ(host.failures, std::vector<int>{FAILURE_SOURCE_LOST});
    EXPECT_TRUE(queue.empty());
}

TEST_F(Dispatch, CompareCpuIdActsOnlyOnThePartIdRequest) {
    const std::string reply = "J\r\n0\r\n637615927\r\n";
    const auto* r = reinterpret_cast<const std::uint8_t*>(reply.data());
    const int n = static_cast<int>(reply.size());
    for (const StepKind other : {StepKind::kUnlock, StepKind::kUntyped}) {
        const DispatchResult result = dispatcher.CompareCPUID(other, r, n);
        EXPECT_EQ(result.ask, DispatchAsk::kNone);  // nothing asked of the run
        EXPECT_TRUE(result.traces.empty());
    }
    // A reply cut before the number is an unknown CPU, read within its length.
    const DispatchResult cut = dispatcher.CompareCPUID(StepKind::kPartId, r, 6);
    EXPECT_EQ(cut.ask, DispatchAsk::kIdentifyCpu);
    EXPECT_EQ(cut.modelIndex, -1);  // the model stays as it is
    EXPECT_EQ(cut.traces, std::vector<std::string>{"CompareCPUID: ID = 0x0,unknow"});
}

TEST_F(Dispatch, EmptyQueueOrNoBytes) {
    EXPECT_EQ(Reply("0\r\n"), 0);
    CExchangeLog log;
    EXPECT_EQ(dispatcher.Receive(queue, log, nullptr, 5), -1);
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(host.posts.empty());
}

}  // namespace

namespace {

// A status line that came after its own step was done, or line noise, in
// front of the echo of the current command.
TEST_F(Dispatch, BytesBeforeTheEchoAreNotTheAnswer) {
    struct Case {
        std::string step;
        std::vector<std::string> replies;  // delivered one after another
        std::vector<int> results;
    };
    for (const Case& c : std::vector<Case>{
             // The crystal line's own echo begins with 1; only its OK counts.
             {"11000\r\n", {"OK\r\n", "11000\r\n", "OK\r\n"}, {-1, -1, 1}},
             {"U 49288\r\n", {"OK\r\n", "U 49288\r\n", "0\r\n"}, {-1, -1, 1}},
             {"U 49288\r\n", {"1\r\nU 49288\r\n0\r\n"}, {1}},
             {"U 49288\r\n", {"~\r\nU 49288\r\n5\r\n"}, {-1}},
         }) {
        SCOPED_TRACE(c.step + " after " + c.replies.front());
        First(false);
        AdvanceTo(c.step);
        std::string received;
        for (std::size_t i = 0; i < c.replies.size(); ++i) {
            received += c.replies[i];
            EXPECT_EQ(Reply(received), c.results[i]) << i;
        }
    }
}

TEST_F(Dispatch, PartIdAfterAStrayLineEnd) {
    First(false);
    AdvanceTo("J\r\n");
    EXPECT_EQ(Reply("\nJ\r\n0\r\n369162498\r\n"), 1);
    EXPECT_EQ(host.modelIndex, 3);
}

}  // namespace

namespace {

TEST_F(Dispatch, PartIdStepWaitsForTheIdentificationLine) {
    First(false);
    AdvanceTo("J\r\n");
    EXPECT_EQ(Reply("J\r\n0\r\n"), -1);
    EXPECT_EQ(Reply("J\r\n0\r\n6376"), -1);
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(Reply("J\r\n0\r\n637615927\r"), 1);
    EXPECT_EQ(host.modelIndex, 9);

    // A line that holds no number is an unknown CPU, not a wait: asked
    // again, and taken when it comes the same way twice.
    host = FakeHost{};
    First(false);
    AdvanceTo("J\r\n");
    EXPECT_EQ(Reply("J\r\n0\r\nabc\r\n"), -1);
    EXPECT_EQ(host.traces, std::vector<std::string>{"part ID 0x0 names no known CPU: asked again"});
    EXPECT_EQ(Reply("J\r\n0\r\nabc\r\n"), 1);
    EXPECT_EQ(host.modelIndex, -1);
    EXPECT_EQ(host.traces.back(), "CompareCPUID: ID = 0x0,unknow");
}

// A flipped bit on the line: the chip's number arrives cut short (637 of
// 637613875) or with one digit changed. The number is asked for again, and
// the clean answer decides the flash layout.
TEST_F(Dispatch, GarbledPartIdIsAskedAgainAndTheCleanAnswerDecides) {
    for (const std::string garbled : {"637&13875", "637613835"}) {
        SCOPED_TRACE(garbled);
        host = FakeHost{};
        First(false);
        AdvanceTo("J\r\n");
        EXPECT_EQ(Reply("J\r\n0\r\n" + garbled + "\r\n"), -1);
        EXPECT_TRUE(host.calls.empty());  // no layout chosen, no image loaded
        EXPECT_EQ(SendOf(*queue.front()), "J\r\n");
        EXPECT_EQ(Reply("J\r\n0\r\n637613875\r\n"), 1);
        EXPECT_EQ(host.modelIndex, 10);  // the LPC1765's layout
        EXPECT_EQ(host.traces.back(), "CompareCPUID: ID = 0x26013733,1765");
    }
}

}  // namespace
