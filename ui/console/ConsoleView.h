#pragma once
// A run as a console shows it: each message printed with its caption and
// acknowledged at once, the worker's statuses handed to the session on the
// main thread, and one progress bar for the whole run (ProgressLine.h) in
// place of the dialog's Step text and per-step bar. With an observer
// (--events) all of it goes to the observer instead.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "app/RunEvents.h"
#include "app/RunObserver.h"
#include "app/RunProgress.h"
#include "app/RunStatusSink.h"
#include "ui/console/ProgressLine.h"

class UpdateSession;

class CConsoleView : public IRunStatusSink, public IRunEvents {
  public:
    explicit CConsoleView(std::FILE* out);

    // IRunStatusSink (any thread)
    void PostStatus(int code, long value) override;

    // IRunEvents
    void OnPhase(RunPhase phase) override;  // any thread
    void OnMessage(const platform::UserMessage& message) override;
    void OnFinished(const RunResult& result) override;

    // Hands the posted statuses to the session until `idle` says the run is
    // over (checked when nothing is pending), `stop` says to stop (checked
    // between deliveries, at least every 20 ms), or `limit` passes (zero: no
    // limit). False when the limit passed.
    template <typename IdleFn, typename StopFn>
    bool Pump(UpdateSession& session, IdleFn idle, StopFn stop, std::chrono::seconds limit);
    // Hands over what is already posted, without waiting.
    void DeliverPending(UpdateSession& session);

    // Quiet: no progress, and of the message boxes only those that report a
    // failure (the front end prints a success from the run's result).
    void SetQuiet(bool quiet) { m_bQuiet = quiet; }
    // A message that reports a failure: quiet prints it all the same.
    static bool IsFailure(const platform::UserMessage& message);
    // The progress as machine-readable lines (--progress-lines).
    void SetProgressLines(bool on);
    // The run's phases, progress and messages go to `observer` instead of
    // being printed (--events); null prints them again.
    void SetObserver(IRunObserver* observer) { m_observer = observer; }
    // The whole-run progress as last shown.
    const RunProgressView& RunProgress() const { return m_run.View(); }

    // The messages shown so far, as the run told them.
    std::vector<platform::UserMessage> Messages();

  private:
    bool DeliverOne(UpdateSession& session, std::chrono::milliseconds wait);
    // A look at the run, shown when the last one is `kSampleEvery` old (or
    // `force`); after the run's end has been shown, nothing changes.
    // The look taken; an empty one when quiet or not yet due.
    RunProgressSample SampleRun(UpdateSession& session, bool force);
    void FinishRun(UpdateSession& session, RunProgressView::State state);
    void ShowRun();
    // Tells the observer the progress when it moved.
    void TellRun(const RunProgressView& view);
    static constexpr std::chrono::milliseconds kSampleEvery{200};

    std::FILE* m_out;
    bool m_bTty = false;
    bool m_bQuiet = false;
    CRunProgress m_run;
    CProgressPrinter m_printer;
    IRunObserver* m_observer = nullptr;
    bool m_bToldProgress = false;
    RunProgressEvent m_told;
    std::chrono::steady_clock::time_point m_lastSample{};

    std::mutex m_mutex;  // statuses and messages cross threads
    std::condition_variable m_posted;
    std::deque<std::pair<int, long>> m_statuses;
    std::vector<platform::UserMessage> m_messages;
};

#include "app/UpdateSession.h"

template <typename IdleFn, typename StopFn>
bool CConsoleView::Pump(UpdateSession& session, IdleFn idle, StopFn stop,
                        std::chrono::seconds limit) {
    const auto start = std::chrono::steady_clock::now();
    int idleChecks = 0;
    // When the pump stops, a run whose end is already posted shows that end;
    // one cut short (by the caller, the limit, or a run that stopped without
    // a result) shows where it stopped.
    auto showEnd = [&] {
        DeliverPending(session);
        FinishRun(session, RunProgressView::State::kStopped);
        std::lock_guard<std::mutex> guard(m_mutex);
        m_printer.EndLine();
    };
    while (!stop()) {
        if (limit.count() > 0 && std::chrono::steady_clock::now() - start > limit) {
            showEnd();
            return false;
        }
        SampleRun(session, false);
        if (DeliverOne(session, std::chrono::milliseconds(20))) {
            idleChecks = 0;
            continue;
        }
        // Nothing pending: the run is over once the worker has stayed idle
        // for a few checks in a row (statuses it posted are then delivered).
        if (idle()) {
            if (++idleChecks >= 5) break;
        } else {
            idleChecks = 0;
        }
    }
    showEnd();
    return true;
}
