#pragma once
// The link worker: one thread that carries all serial traffic of an update
// run. It sends the current step of the run's queue, collects the replies
// the link delivers, hands them to the reply dispatcher, measures the step
// time-out, resends and carries out pause steps. Between ticks it waits for
// bytes to arrive, for a stop, or 10 ms, whichever comes first, so the next
// step goes out as soon as the reply to the last one is complete.
//
// Send-ahead: the data lines of a RAM load, up to and including the block's
// checksum line, go out back to back; their echoes are matched to them in
// order as they come. The next command waits for the checksum's verdict.
//
// It reports to the run that owns it only through ILinkWorkerHost (posted
// statuses, the queue run dry, a step given up) and asks it what the reply
// dispatcher leaves to the run (IReplyDecisions); it never touches a front
// end. The dispatcher only returns what the run must do, and the run only
// returns what the worker does next: the worker carries both out.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "app/LinkWorkerHost.h"
#include "link/ExchangeLog.h"
#include "link/OrderObj.h"
#include "platform/Clock.h"
#include "protocol/DispatchResult.h"
#include "protocol/IspQuery.h"

class CCommunicationObj;
class CReplyDispatcher;

class CLinkWorker {
  public:
    CLinkWorker(ILinkWorkerHost& host, IReplyDecisions& decisions, const platform::IClock& clock,
                COrderQueue& queue, CReplyDispatcher& dispatcher, CExchangeLog& exchangeLog);
    ~CLinkWorker();  // Shutdown
    CLinkWorker(const CLinkWorker&) = delete;
    CLinkWorker& operator=(const CLinkWorker&) = delete;

    // Ticks on, and the thread started unless it runs already (or threads
    // are disabled for tests). Whether a thread exists.
    bool Start();
    // Ticks off, the thread told to stop and joined.
    void Shutdown();
    bool IsAlive() const { return m_bAlive; }
    // Unit tests drive PollLink themselves: no thread is started then.
    void SetThreadEnabled(bool enabled) { m_bThreadEnabled = enabled; }

    // One tick (the thread's loop body; tests call it with a fake clock).
    void PollLink();
    // Sends the current step (or takes it as sent when it went out ahead).
    void SendNextCommand();

    // The link the steps go out on; null before the session has made it.
    void SetLink(CCommunicationObj* link) { m_link = link; }
    // A run's settings, before its first step.
    void Configure(const LinkWorkerSettings& settings) { m_settings = settings; }
    // The step time-out in ms: the run's, until its entry or a reply sets another.
    int StepTimeoutMs() const { return m_settings.stepTimeoutMs; }
    void SetStepTimeoutMs(int milliseconds) { m_settings.stepTimeoutMs = milliseconds; }
    int RetryLimit() const { return m_settings.retryLimit; }

    // Held by the worker for a whole tick and by the front end's thread
    // whenever it touches the queue or the link, so the two never use them
    // together.
    std::mutex& Lock() { return m_lock; }

    void TicksOff() { m_bTicksEnabled = false; }
    void TicksOn() { m_bTicksEnabled = true; }
    bool TicksEnabled() const { return m_bTicksEnabled; }
    // The worker has nothing to do: its ticks are off (takes the lock).
    bool IsIdle();

    bool PauseMode() const { return m_bPauseMode; }
    void SetPauseMode(bool on) { m_bPauseMode = on; }
    // How long a pause step lasts, and how long the current one has lasted
    // (lock held; 0 outside a pause).
    static constexpr std::uint32_t kPauseMs = 20000;
    std::uint32_t PauseElapsedMs() const;
    bool AwaitingReply() const { return m_bAwaitingReply; }
    void SetAwaitingReply(bool on) { m_bAwaitingReply = on; }
    // A new run: nothing awaited, no pause, nothing sent ahead (lock held).
    void ResetForRun();
    // How often in this run (all its attempts) a step's time ran out with
    // part of a reply read: replies that go missing in pieces, as when
    // another program reads the same port (lock held).
    int PartialReplies() const { return m_nPartialReplies; }
    void ClearReplyCounts() { m_nPartialReplies = 0; }
    // The step time-out counts from now (the port was just opened).
    void RestartStepTimer() { m_lastSend = m_clock.Now(); }
    void ResetRetries() { m_nRetry = 0; }

    bool SendAhead() const { return m_settings.sendAhead; }

    // What the last Receive delivered (its length; 0 after ClearLastChunk)
    // and the bytes collected for the current step.
    int LastChunkLength() const { return m_nRxLen; }
    void ClearLastChunk() { m_nRxLen = 0; }
    std::string ReplyBytes() const;
    static constexpr int kReplyCapacity = 1024;

  private:
    void Run();
    void WaitForWork();
    bool StopRequested();
    // Appends the last chunk and dispatches; true when a step finished.
    bool AppendAndDispatch();
    bool DispatchAhead();
    // Hands `bytes` to the dispatcher and carries out its result; the
    // result's code.
    int Dispatch(const std::uint8_t* bytes, int length);
    // The host's answer to the result's ask, handed back to the dispatcher.
    DispatchResult AnswerAsk(const DispatchResult& asked);
    // Trace lines, step time-out, progress and the end of the run, in order.
    void CarryOut(const DispatchResult& result);
    void CheckReplyTimeout();
    // The last send of the step got its echo and nothing else.
    bool IsCommandOnlyEchoed(const COrderObj* step) const;
    void DropCurrentStep();
    // The run failed: ticks off, and the run told.
    void EndRun(int failure);
    void OpenAheadWindow();

    ILinkWorkerHost& m_host;
    IReplyDecisions& m_decisions;
    const platform::IClock& m_clock;
    CCommunicationObj* m_link = nullptr;
    LinkWorkerSettings m_settings;
    COrderQueue& m_queue;
    CReplyDispatcher& m_dispatcher;
    CExchangeLog& m_exchangeLog;

    std::mutex m_lock;
    std::atomic<bool> m_bTicksEnabled{false};
    std::atomic<bool> m_bAlive{false};
    std::atomic<bool> m_bPauseMode{false};
    bool m_bAwaitingReply = false;
    int m_nRetry = 0;
    platform::LocalTime m_lastSend{};

    std::array<std::uint8_t, 260> m_tx{};
    int m_nTxLen = 0;
    std::array<std::uint8_t, 260> m_rxChunk{};
    int m_nRxLen = 0;
    std::array<std::uint8_t, kReplyCapacity> m_reply{};
    int m_nReplyFill = 0;
    // Send-ahead: steps behind the current one already written, whether the
    // current step belongs to such a block, and how far its echoes are read.
    int m_nAhead = 0;
    bool m_bInBlock = false;
    int m_nReplyRead = 0;
    int m_nPartialReplies = 0;
    long long m_nReadAtSend = 0;  // the link's bytes read when the step went out

    std::thread m_thread;
    std::mutex m_stopMutex;
    std::condition_variable m_stopEvent;
    bool m_bStopSignalled = false;
    bool m_bThreadEnabled = true;
};
