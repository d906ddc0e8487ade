#include "ui/console/ConsoleView.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "app/RunOperation.h"
#include "app/UpdateSession.h"
#include "protocol/UpdateStatus.h"

CConsoleView::CConsoleView(std::FILE* out)
    : m_out(out),
      m_bTty(isatty(fileno(out)) != 0),
      m_printer(out, m_bTty ? CProgressPrinter::Mode::kTerminal : CProgressPrinter::Mode::kLog) {}

void CConsoleView::SetProgressLines(bool on) {
    if (on) m_printer = CProgressPrinter(m_out, CProgressPrinter::Mode::kMachine);
}

void CConsoleView::OnMessage(const platform::UserMessage& message) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_messages.push_back(message);
    if (m_observer != nullptr) {
        m_observer->OnMessage(message);
        return;
    }
    // Quiet keeps the messages that report a failure; the run's own end is
    // printed by the front end from the run's result.
    if (m_bQuiet && !IsFailure(message)) return;
    m_printer.EndLine();
    std::fprintf(m_out, "[%s] %s\n", message.caption.c_str(), message.text.c_str());
    std::fflush(m_out);
}

bool CConsoleView::IsFailure(const platform::UserMessage& message) {
    const std::string& caption = message.caption;
    return caption == "ERR" || caption == "Error" || caption == platform::kApplicationTitle;
}

// The run's end is shown as the dialog's box shows it.
void CConsoleView::OnFinished(const RunResult& result) {
    const platform::UserMessage box = EndingMessage(result);
    if (!box.empty()) OnMessage(box);
}

void CConsoleView::PostStatus(int code, long value) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_statuses.emplace_back(code, value);
    }
    m_posted.notify_one();
}

std::vector<platform::UserMessage> CConsoleView::Messages() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_messages;
}

bool CConsoleView::DeliverOne(UpdateSession& session, std::chrono::milliseconds wait) {
    std::pair<int, long> status;
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        if (!m_posted.wait_for(guard, wait, [this] { return !m_statuses.empty(); })) return false;
        status = m_statuses.front();
        m_statuses.pop_front();
    }
    // The bar's end goes before the message that ends the run.
    if (status.first == STATUS_SUCCEEDED) FinishRun(session, RunProgressView::State::kDone);
    if (status.first == STATUS_FAILED) FinishRun(session, RunProgressView::State::kFailed);
    session.TakeStatus(status.first, status.second);
    return true;
}

void CConsoleView::DeliverPending(UpdateSession& session) {
    while (DeliverOne(session, std::chrono::milliseconds(0))) {
    }
}

RunProgressSample CConsoleView::SampleRun(UpdateSession& session, bool force) {
    if (m_bQuiet) return {};
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - m_lastSample < kSampleEvery) return {};
    m_lastSample = now;
    // The sample takes the worker's lock: never with m_mutex held, which
    // the worker takes (in ShowMessage) while it holds its lock.
    const RunProgressSample sample = session.SampleRunProgress();
    const double nowMs = std::chrono::duration<double, std::milli>(now.time_since_epoch()).count();
    m_run.Update(sample, nowMs);
    ShowRun();
    return sample;
}

void CConsoleView::FinishRun(UpdateSession& session, RunProgressView::State state) {
    if (m_bQuiet || m_run.View().state != RunProgressView::State::kRunning) return;
    RunProgressSample last = SampleRun(session, true);  // where it was when it ended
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

void CConsoleView::OnPhase(RunPhase phase) {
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
