#include "ui/console/ConsoleView.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "app/RunOperation.h"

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

void CConsoleView::Post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_posted.notify_one();
}

std::vector<platform::UserMessage> CConsoleView::Messages() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_messages;
}

void CConsoleView::DropPending() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_tasks.clear();
}

bool CConsoleView::DeliverOne(std::chrono::milliseconds wait) {
    std::function<void()> task;
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        if (!m_posted.wait_for(guard, wait, [this] { return !m_tasks.empty(); })) return false;
        task = std::move(m_tasks.front());
        m_tasks.pop_front();
    }
    task();
    return true;
}

void CConsoleView::DeliverPending() {
    while (DeliverOne(std::chrono::milliseconds(0))) {
    }
}

void CConsoleView::OnProgress(const RunProgressUpdate& progress) {
    if (m_bQuiet || !progress.runShown || !Due(progress.run)) return;
    m_bRunShown = true;
    m_shown = progress.run;
    ShowRun();
}

bool CConsoleView::Due(const RunProgressView& view) {
    using State = RunProgressView::State;
    if (m_bRunShown && m_shown.state != State::kRunning) return false;  // the end is shown
    const auto now = std::chrono::steady_clock::now();
    const bool due = !m_bRunShown || view.state != State::kRunning || view.phase != m_shown.phase ||
                     now - m_shownAt >= kShowEvery;
    if (due) m_shownAt = now;
    return due;
}

void CConsoleView::ShowStopped() {
    if (m_bQuiet || !m_bRunShown || m_shown.state != RunProgressView::State::kRunning) return;
    m_shown.state = RunProgressView::State::kStopped;
    m_shown.secondsLeft = -1;
    ShowRun();
}

void CConsoleView::ShowRun() {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_observer != nullptr)
        TellRun(m_shown);
    else
        m_printer.Show(m_shown);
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
