#include "app/RunTeller.h"

#include <utility>

#include "protocol/UpdateStatus.h"

RunTeller::RunTeller(IFrontEndThread& thread, IRunEvents& events,
                     std::function<RunProgressSample()> sampleRun,
                     std::function<void(int, long)> takeStatus)
    : m_thread(thread),
      m_events(events),
      m_sampleRun(std::move(sampleRun)),
      m_takeStatus(std::move(takeStatus)) {}

void RunTeller::Tell(int code, long value, bool betweenSteps) {
    switch (code) {
        case STATUS_PROGRESS:
            TellProgress(value, betweenSteps);
            break;
        case STATUS_STEP_UPDATE:
            OnFrontEnd([this] { m_events.OnStep(RunStep::kUpdate); });
            break;
        case STATUS_STEP_WAIT:
            OnFrontEnd([this, value] {
                m_events.OnStep(value != 0 ? RunStep::kIspWait : RunStep::kSynchronize);
            });
            break;
        default:
            OnFrontEnd([this, code, value] { m_takeStatus(code, value); });
            break;
    }
}

void RunTeller::PhaseChanged(RunPhase phase) {
    OnFrontEnd([this, phase] { m_events.OnPhase(phase); });
    TellProgress(-1, true);
}

void RunTeller::BeginRun() {
    m_runProgress = {};
    m_runStart = std::chrono::steady_clock::now();
}

double RunTeller::RunMs() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_runStart)
        .count();
}

RunProgressUpdate RunTeller::ProgressNow(long stepValue) const {
    RunProgressUpdate progress;
    progress.stepValue = stepValue;
    progress.run = m_runProgress.View();
    progress.runShown = m_runProgress.Started();
    return progress;
}

void RunTeller::TellProgress(long stepValue, bool lookAtRun) {
    if (lookAtRun) m_runProgress.Update(m_sampleRun(), RunMs());
    const RunProgressUpdate progress = ProgressNow(stepValue);
    OnFrontEnd([this, progress] { m_events.OnProgress(progress); });
}

RunProgressUpdate RunTeller::Finish(bool succeeded, RunPhase phase) {
    const double nowMs = RunMs();
    // A run that ended before any look at it under way is shown once as it
    // ended, so its phase is not lost, then its end.
    if (!m_runProgress.Started() && phase != RunPhase::kNone) {
        RunProgressSample last = m_sampleRun();
        last.active = true;
        m_runProgress.Update(last, nowMs);
    }
    m_runProgress.Finish(
        succeeded ? RunProgressView::State::kDone : RunProgressView::State::kFailed, nowMs);
    return ProgressNow(-1);
}
