#pragma once
// The dialog as a console shows it: control state kept in memory, message
// boxes printed with their caption and acknowledged at once, the posted
// statuses and timers pumped on the main thread, and one progress bar for
// the whole run (ProgressLine.h) in place of the dialog's Step text and
// per-step bar.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/RunObserver.h"
#include "app/RunProgress.h"
#include "app/UpdateView.h"
#include "ui/console/ProgressLine.h"

class CUpdateDlg;

class CConsoleView : public IUpdateView {
  public:
    explicit CConsoleView(std::FILE* out);

    // IMessageBox (any thread)
    void ShowMessage(const std::string& text, const std::string& caption,
                     platform::MessageIcon icon) override;

    // IUpdateView (dialog thread, except PostStatus)
    void EnableControl(int id, bool enable) override;
    void ShowControl(int id, bool show) override;
    void SetControlText(int id, const std::string& text) override;
    std::string GetControlText(int id) override;
    void SetCheck(int id, bool checked) override;
    bool GetCheck(int id) override;
    void ClearList(int id) override;
    void AddListItem(int id, const std::string& text) override;
    void SetListSelection(int id, int index) override;
    int GetListSelection(int id) override;
    std::string GetListItemText(int id, int index) override;
    int GetListCount(int id) override;
    void SetProgress(int position) override;
    void StartTimer(int timerId, int milliseconds) override;
    void StopTimer(int timerId) override;
    void PostStatus(int code, long value) override;
    void EndDialog(int result) override;

    // Delivers posted statuses and due timers to the dialog until `idle`
    // says the run is over (checked when nothing is pending), `stop` says
    // to stop (checked between deliveries, at least every 20 ms), the dialog
    // ends, or `limit` passes (zero: no limit). False when the limit passed.
    template <typename IdleFn, typename StopFn>
    bool Pump(CUpdateDlg& dlg, IdleFn idle, StopFn stop, std::chrono::seconds limit);
    // Delivers what is already posted and due, without waiting.
    void DeliverPending(CUpdateDlg& dlg);

    // Quiet: no progress, and of the message boxes only those that report a
    // failure (the front end prints a success from the run's result).
    void SetQuiet(bool quiet) { m_bQuiet = quiet; }
    // The progress as machine-readable lines (--progress-lines).
    void SetProgressLines(bool on);
    // The run's phases, progress and message boxes go to `observer` instead
    // of being printed (--events); null prints them again.
    void SetObserver(IRunObserver* observer) { m_observer = observer; }
    // The run entered `phase` (from the run itself, on whichever thread
    // changed it): told to the observer, if any.
    void TellPhase(RunPhase phase);
    // The whole-run progress as last shown.
    const RunProgressView& RunProgress() const { return m_run.View(); }

    bool Ended() const { return m_bEnded; }
    // The message boxes shown so far, "caption: text".
    std::vector<std::string> Messages();

  private:
    bool DeliverOne(CUpdateDlg& dlg, std::chrono::milliseconds wait);
    // A look at the run, shown when the last one is `kSampleEvery` old (or
    // `force`); after the run's end has been shown, nothing changes.
    // The look taken; an empty one when quiet or not yet due.
    RunProgressSample SampleRun(CUpdateDlg& dlg, bool force);
    void FinishRun(CUpdateDlg& dlg, RunProgressView::State state);
    void ShowRun();
    // Tells the observer the progress when it moved.
    void TellRun(const RunProgressView& view);
    static constexpr std::chrono::milliseconds kSampleEvery{200};

    std::FILE* m_out;
    bool m_bTty = false;
    bool m_bQuiet = false;
    std::map<int, std::string> m_text;
    std::map<int, bool> m_check;
    std::map<int, std::vector<std::string>> m_items;
    std::map<int, int> m_selection;
    CRunProgress m_run;
    CProgressPrinter m_printer;
    IRunObserver* m_observer = nullptr;
    bool m_bToldProgress = false;
    RunProgressEvent m_told;
    std::chrono::steady_clock::time_point m_lastSample{};
    std::map<int, std::chrono::steady_clock::time_point> m_timers;
    std::map<int, int> m_periods;
    bool m_bEnded = false;

    std::mutex m_mutex;  // statuses and messages cross threads
    std::condition_variable m_posted;
    std::deque<std::pair<int, long>> m_statuses;
    std::vector<std::string> m_messages;
};

#include "app/UpdateDlg.h"

template <typename IdleFn, typename StopFn>
bool CConsoleView::Pump(CUpdateDlg& dlg, IdleFn idle, StopFn stop, std::chrono::seconds limit) {
    const auto start = std::chrono::steady_clock::now();
    int idleChecks = 0;
    // When the pump stops, a run whose end is already posted shows that end;
    // one cut short (by the caller, the limit, or a run that stopped without
    // a result) shows where it stopped.
    auto showEnd = [&] {
        DeliverPending(dlg);
        FinishRun(dlg, RunProgressView::State::kStopped);
        std::lock_guard<std::mutex> guard(m_mutex);
        m_printer.EndLine();
    };
    while (!m_bEnded && !stop()) {
        if (limit.count() > 0 && std::chrono::steady_clock::now() - start > limit) {
            showEnd();
            return false;
        }
        SampleRun(dlg, false);
        if (DeliverOne(dlg, std::chrono::milliseconds(20))) {
            idleChecks = 0;
            continue;
        }
        // Nothing pending: the run is over once the worker has stayed idle
        // for a few checks in a row (statuses it posted are then delivered).
        if (m_timers.empty() && idle()) {
            if (++idleChecks >= 5) break;
        } else {
            idleChecks = 0;
        }
    }
    showEnd();
    return true;
}
