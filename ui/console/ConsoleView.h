#pragma once
// A run as a console shows it: each message printed with its caption and
// acknowledged at once, the session's tasks run on the main thread from the
// console's own queue, and one progress bar for the whole run (ProgressLine.h)
// in place of the dialog's Step text and per-step bar, drawn from the
// session's progress events. With an observer (--events) all of it goes to
// the observer instead.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/RunEvents.h"
#include "app/RunObserver.h"
#include "app/RunProgress.h"
#include "ui/console/ProgressLine.h"

class CConsoleView : public IFrontEndThread, public IRunEvents {
  public:
    explicit CConsoleView(std::FILE* out);

    // IFrontEndThread (any thread): queued, run by Pump on the main thread.
    void Post(std::function<void()> task) override;

    // IRunEvents (main thread)
    void OnPhase(RunPhase phase) override;
    void OnProgress(const RunProgressUpdate& progress) override;
    void OnMessage(const platform::UserMessage& message) override;
    void OnFinished(const RunResult& result) override;

    // Runs the session's tasks until `idle` says the run is over (checked
    // when nothing is pending), `stop` says to stop (checked between tasks,
    // at least every 20 ms), or `limit` passes (zero: no limit). False when
    // the limit passed.
    template <typename IdleFn, typename StopFn>
    bool Pump(IdleFn idle, StopFn stop, std::chrono::seconds limit);
    // Runs what is already queued, without waiting.
    void DeliverPending();
    // Forgets what is queued: its session is going away.
    void DropPending();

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
    const RunProgressView& RunProgress() const { return m_shown; }

    // The messages shown so far, as the run told them.
    std::vector<platform::UserMessage> Messages();

  private:
    bool DeliverOne(std::chrono::milliseconds wait);
    // The pump stopped with the run still under way: its bar shows where it
    // stopped.
    void ShowStopped();
    // Whether `view` is shown now: at most one every `kShowEvery` while the
    // run stays in its phase, and always a new phase and the run's end.
    bool Due(const RunProgressView& view);
    void ShowRun();
    // Tells the observer the progress when it moved.
    void TellRun(const RunProgressView& view);
    static constexpr std::chrono::milliseconds kShowEvery{200};

    std::FILE* m_out;
    bool m_bTty = false;
    bool m_bQuiet = false;
    bool m_bRunShown = false;
    RunProgressView m_shown;
    std::chrono::steady_clock::time_point m_shownAt{};
    CProgressPrinter m_printer;
    IRunObserver* m_observer = nullptr;
    bool m_bToldProgress = false;
    RunProgressEvent m_told;

    std::mutex m_mutex;  // the task queue and the messages cross threads
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_tasks;
    std::vector<platform::UserMessage> m_messages;
};

template <typename IdleFn, typename StopFn>
bool CConsoleView::Pump(IdleFn idle, StopFn stop, std::chrono::seconds limit) {
    const auto start = std::chrono::steady_clock::now();
    int idleChecks = 0;
    // When the pump stops, a run whose end is already posted shows that end;
    // one cut short (by the caller, the limit, or a run that stopped without
    // a result) shows where it stopped.
    auto showEnd = [&] {
        DeliverPending();
        ShowStopped();
        std::lock_guard<std::mutex> guard(m_mutex);
        m_printer.EndLine();
    };
    while (!stop()) {
        if (limit.count() > 0 && std::chrono::steady_clock::now() - start > limit) {
            showEnd();
            return false;
        }
        if (DeliverOne(std::chrono::milliseconds(20))) {
            idleChecks = 0;
            continue;
        }
        // Nothing pending: the run is over once the worker has stayed idle
        // for a few checks in a row (tasks it posted are then run).
        if (idle()) {
            if (++idleChecks >= 5) break;
        } else {
            idleChecks = 0;
        }
    }
    showEnd();
    return true;
}
