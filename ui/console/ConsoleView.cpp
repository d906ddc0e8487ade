#include "ui/console/ConsoleView.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "app/RunOperation.h"
#include "protocol/UpdateStatus.h"

CConsoleView::CConsoleView(std::FILE* out)
    : m_out(out),
      m_bTty(isatty(fileno(out)) != 0),
      m_printer(out, m_bTty ? CProgressPrinter::Mode::kTerminal : CProgressPrinter::Mode::kLog) {}

void CConsoleView::SetProgressLines(bool on) {
    if (on) m_printer = CProgressPrinter(m_out, CProgressPrinter::Mode::kMachine);
}

void CConsoleView::ShowMessage(const std::string& text, const std::string& caption,
                               platform::MessageIcon icon) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_messages.push_back(caption + ": " + text);
    if (m_observer != nullptr) {
        m_observer->OnMessage({text, caption, icon});
        return;
    }
    // Quiet keeps the boxes that report a failure; the run's own end is
    // printed by the front end from the run's result.
    const bool failure =
        caption == "ERR" || caption == "Error" || caption == platform::kApplicationTitle;
    if (m_bQuiet && !failure) return;
    m_printer.EndLine();
    std::fprintf(m_out, "[%s] %s\n", caption.c_str(), text.c_str());
    std::fflush(m_out);
}

void CConsoleView::EnableControl(int, bool) {}
void CConsoleView::ShowControl(int, bool) {}

void CConsoleView::SetControlText(int id, const std::string& text) { m_text[id] = text; }

std::string CConsoleView::GetControlText(int id) { return m_text[id]; }
void CConsoleView::SetCheck(int id, bool checked) { m_check[id] = checked; }
bool CConsoleView::GetCheck(int id) { return m_check[id]; }

void CConsoleView::ClearList(int id) {
    m_items[id].clear();
    m_selection[id] = -1;
}

void CConsoleView::AddListItem(int id, const std::string& text) { m_items[id].push_back(text); }

void CConsoleView::SetListSelection(int id, int index) {
    m_selection[id] = (index >= 0 && index < GetListCount(id)) ? index : -1;
}

int CConsoleView::GetListSelection(int id) {
    const auto it = m_selection.find(id);
    return it == m_selection.end() ? -1 : it->second;
}

std::string CConsoleView::GetListItemText(int id, int index) {
    const auto& items = m_items[id];
    if (index < 0 || index >= static_cast<int>(items.size())) return {};
    return items[static_cast<std::size_t>(index)];
}

int CConsoleView::GetListCount(int id) { return static_cast<int>(m_items[id].size()); }

// The dialog's bar follows each step; the console shows the whole run instead.
void CConsoleView::SetProgress(int) {}

void CConsoleView::StartTimer(int timerId, int milliseconds) {
    m_timers[timerId] = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    m_periods[timerId] = milliseconds;
}

void CConsoleView::StopTimer(int timerId) { m_timers.erase(timerId); }

void CConsoleView::PostStatus(int code, long value) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_statuses.emplace_back(code, value);
    }
    m_posted.notify_one();
}

void CConsoleView::EndDialog(int) { m_bEnded = true; }

std::vector<std::string> CConsoleView::Messages() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_messages;
}

bool CConsoleView::DeliverOne(CUpdateDlg& dlg, std::chrono::milliseconds wait) {
    // A due timer first, as a window's message loop would.
    const auto now = std::chrono::steady_clock::now();
    for (const auto& [id, due] : m_timers) {
        if (due <= now) {
            const int timerId = id;
            // Toolkit timers repeat until stopped; the dialog stops its own.
            m_timers[timerId] = now + std::chrono::milliseconds(m_periods[timerId]);
            dlg.OnTimer(timerId);
            return true;
        }
    }
    std::pair<int, long> status;
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        auto until = now + wait;
        for (const auto& [id, due] : m_timers) until = std::min(until, due);
        if (!m_posted.wait_until(guard, until, [this] { return !m_statuses.empty(); }))
            return false;
        status = m_statuses.front();
        m_statuses.pop_front();
    }
    // The bar's end goes before the message box that ends the run.
    if (status.first == STATUS_SUCCEEDED) FinishRun(dlg, RunProgressView::State::kDone);
    if (status.first == STATUS_FAILED) FinishRun(dlg, RunProgressView::State::kFailed);
    dlg.OnUpdateStatus(status.first, status.second);
    return true;
}

void CConsoleView::DeliverPending(CUpdateDlg& dlg) {
    while (DeliverOne(dlg, std::chrono::milliseconds(0))) {
    }
}

RunProgressSample CConsoleView::SampleRun(CUpdateDlg& dlg, bool force) {
    if (m_bQuiet) return {};
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - m_lastSample < kSampleEvery) return {};
    m_lastSample = now;
    // The sample takes the worker's lock: never with m_mutex held, which
    // the worker takes (in ShowMessage) while it holds its lock.
    const RunProgressSample sample = dlg.SampleRunProgress();
    const double nowMs = std::chrono::duration<double, std::milli>(now.time_since_epoch()).count();
    m_run.Update(sample, nowMs);
    ShowRun();
    return sample;
}

void CConsoleView::FinishRun(CUpdateDlg& dlg, RunProgressView::State state) {
    if (m_bQuiet || m_run.View().state != RunProgressView::State::kRunning) return;
    RunProgressSample last = SampleRun(dlg, true);  // where it was when it ended
    const auto now = std::chrono::steady_clock::now();
    const double nowMs = std::chrono::duration<double, std::milli>(now.time_since_epoch()).count();
    if (!m_run.Started() && last.phase != RunPhase::kNone) {
        // The worker finished the run before the first look at it: it is
        // shown once as it ended, so its phase is not lost, then its end.
        last.active = true;
        m_run.Update(last, nowMs);
        ShowRun();
    }
    m_run.Finish(state, nowMs);
    ShowRun();
}

void CConsoleView::ShowRun() {
    if (!m_run.Started()) return;  // nothing to show before the run begins
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_observer != nullptr)
        TellRun(m_run.View());
    else
        m_printer.Show(m_run.View());
}

void CConsoleView::TellPhase(RunPhase phase) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_observer != nullptr) m_observer->OnPhase(phase);
}

void CConsoleView::TellRun(const RunProgressView& view) {
    RunProgressEvent progress;
    progress.phase = view.phase;
    progress.percent = std::round(view.fraction * 1000) / 10;  // tenths of a percent
    progress.bytesDone = view.bytesDone;
    progress.bytesTotal = view.bytesTotal;
    progress.bytesPerSecond = view.bytesPerSecond;
    progress.secondsLeft = view.secondsLeft;
    // The rate and the time left change with every look: only a step of
    // the run itself is told again.
    const bool moved =
        !m_bToldProgress || progress.phase != m_told.phase || progress.percent != m_told.percent ||
        progress.bytesDone != m_told.bytesDone || progress.bytesTotal != m_told.bytesTotal;
    if (!moved) return;
    m_bToldProgress = true;
    m_told = progress;
    m_observer->OnProgress(progress);
}
