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
// It reports to the session only through ILinkWorkerHost (statuses and the
// run's decisions); it never touches a front end. The reply dispatcher only
// returns what the run must do: the worker carries it out and asks the host
// what the dispatcher cannot decide.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "link/ExchangeLog.h"
#include "link/OrderObj.h"
#include "platform/Clock.h"
#include "protocol/DispatchResult.h"
#include "protocol/IspQuery.h"

class CCommunicationObj;
class CReplyDispatcher;

// What the worker needs from the session that owns it.
class ILinkWorkerHost {
  public:
    virtual ~ILinkWorkerHost() = default;
    virtual CCommunicationObj* Link() = 0;  // null before the session is initialised
    // A status (UpdateStatus.h) for the session, which tells the front end.
    virtual void PostStatus(int code, long value) = 0;
    // The queue is empty: the run goes on to programming, or ends.
    virtual void QueueRanDry() = 0;
    // A step got no accepted reply in its sends: a restart or a failure.
    virtual void GiveUp(const COrderObj* step) = 0;
    // A baud switch is due when a pause step begins (bps_goto).
    virtual bool SwitchBaudOnPause() = 0;
    // The raw bytes behind a data line, for the trace.
    virtual void TraceRawData(const std::uint8_t* data, int length) = 0;
    virtual void Trace(const char* text) = 0;
    // The step time-out in ms and the number of sends before a give-up.
    virtual int StepTimeoutMs() = 0;
    virtual void SetStepTimeoutMs(int milliseconds) = 0;
    virtual int RetryLimit() = 0;

    // What the replies decide (the dispatcher's results and asks).
    // Ends the update run: ticks off and STATUS_FAILED with `reason`.
    virtual void EndRunWithFailure(int reason) = 0;
    // Read-model exchange: the image for the model in `reply` (0 when one
    // was chosen); oldType and ispErase are the choice's single-byte outputs.
    virtual int ChooseImageForModel(const std::uint8_t* request, int requestLength,
                                    const std::uint8_t* reply, int replyLength,
                                    std::uint8_t* oldType, std::uint8_t* ispErase) = 0;
    // CPU identification's follow-up: the model table row (only for a known
    // CPU), the model's sector layout, and the run's image (false when it
    // could not be loaded; the queue is emptied and the ticks off then).
    virtual void SetModelIndex(int index) = 0;
    virtual void ApplyModelSelection() = 0;
    virtual bool LoadImageForRun() = 0;
    // The whole answer to a question step: 1 when the run goes on, -1 when
    // the host ended it.
    virtual int TakeQueryAnswer(const COrderObj& step, const IspQueryAnswer& answer) = 0;
};

class CLinkWorker {
  public:
    CLinkWorker(ILinkWorkerHost& host, const platform::IClock& clock, COrderQueue& queue,
                CReplyDispatcher& dispatcher, CExchangeLog& exchangeLog);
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

    // Held by the worker for a whole tick and by the front end's thread whenever
    // it touches the queue or the link, so the two never use them together.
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

    void SetSendAhead(bool on) { m_bSendAhead = on; }
    bool SendAhead() const { return m_bSendAhead; }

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
    void OpenAheadWindow();

    ILinkWorkerHost& m_host;
    const platform::IClock& m_clock;
    COrderQueue& m_queue;
    CReplyDispatcher& m_dispatcher;
    CExchangeLog& m_exchangeLog;

    std::mutex m_lock;
    std::atomic<bool> m_bTicksEnabled{false};
    std::atomic<bool> m_bAlive{false};
    std::atomic<bool> m_bPauseMode{false};
    bool m_bAwaitingReply = false;
    bool m_bSendAhead = true;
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
