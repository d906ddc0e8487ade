// The whole run's progress as the session tells it: the phase, the
// bootloader wait and the line work still ahead, the image bytes left, read
// from the run's own state and queue, and turned into the share, rate and
// time left that each progress event carries beside the current step's share.

#include "app/UpdateSession.h"

namespace {

// The size guessed for an image chosen by model before the chip is
// identified; the estimate is redone once the image is loaded.
constexpr std::uint64_t kUnknownImageBytes = 128 * 1024;

// The phase of an operation's own steps, once the entry has run dry.
RunPhase OperationPhase(RunOperation operation) {
    switch (operation) {
        case RunOperation::Read:
            return RunPhase::kRead;
        case RunOperation::VerifyOnly:
            return RunPhase::kVerify;
        case RunOperation::BlankCheck:
            return RunPhase::kBlankCheck;
        case RunOperation::Detect:
            return RunPhase::kDetect;
        case RunOperation::Update:
            break;
    }
    return RunPhase::kProgram;
}

}  // namespace

RunPhase UpdateSession::PhaseNow() {
    if (m_bResetMode) return RunPhase::kReset;
    const COrderObj* head = m_queue.empty() ? nullptr : m_queue.front().get();
    if (!m_bProgramming) {
        if (head != nullptr && head->m_kind == StepKind::kPause) return RunPhase::kWaitBootloader;
        const bool plcFrames = std::any_of(m_queue.begin(), m_queue.end(), [](const auto& step) {
            return IsPlcFrame(step->m_kind);
        });
        return plcFrames ? RunPhase::kStopPlc : RunPhase::kSynchronize;
    }
    // Nothing is written by an operation: its own steps are its phase.
    if (m_operation.operation != RunOperation::Update) return OperationPhase(m_operation.operation);
    if (head != nullptr && (head->m_kind == StepKind::kWriteToRam || head->m_nDataLen > 0))
        m_bWritingSeen = true;
    if (m_nProgramWrites == 0) return m_bProgramCompares ? RunPhase::kVerify : RunPhase::kErase;
    if (!m_bWritingSeen) return RunPhase::kErase;
    return m_bProgramCompares ? RunPhase::kProgramVerify : RunPhase::kProgram;
}

void UpdateSession::NotePhase() {
    if (!m_bRunActive) return;  // an ended run keeps the phase it ended in
    const RunPhase phase = PhaseNow();
    if (phase == m_phase) return;
    m_phase = phase;
    OnFrontEnd([this, phase] { m_events.OnPhase(phase); });
    TellProgress(-1, true);
}

void UpdateSession::PostBetweenSteps(int code, long value) {
    NotePhase();
    m_bBetweenSteps = true;
    PostStatus(code, value);
    m_bBetweenSteps = false;
}

double UpdateSession::RunProgressMs() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                     m_runProgressStart)
        .count();
}

void UpdateSession::TellProgress(long stepValue, bool lookAtRun) {
    if (lookAtRun) m_runProgress.Update(SampleLocked(), RunProgressMs());
    RunProgressUpdate progress;
    progress.stepValue = stepValue;
    progress.run = m_runProgress.View();
    progress.runShown = m_runProgress.Started();
    OnFrontEnd([this, progress] { m_events.OnProgress(progress); });
}

RunProgressUpdate UpdateSession::FinishProgress(bool succeeded) {
    const double nowMs = RunProgressMs();
    // A run that ended before any look at it under way is shown once as it
    // ended, so its phase is not lost, then its end.
    if (!m_runProgress.Started() && m_phase != RunPhase::kNone) {
        RunProgressSample last = SampleLocked();
        last.active = true;
        m_runProgress.Update(last, nowMs);
    }
    m_runProgress.Finish(
        succeeded ? RunProgressView::State::kDone : RunProgressView::State::kFailed, nowMs);
    RunProgressUpdate progress;
    progress.run = m_runProgress.View();
    progress.runShown = m_runProgress.Started();
    return progress;
}

RunProgressSample UpdateSession::SampleRunProgress() {
    std::lock_guard<std::mutex> guard(m_lock);
    NotePhase();
    return SampleLocked();
}

RunProgressSample UpdateSession::SampleLocked() {
    RunProgressSample sample;
    sample.active = m_bRunActive;
    // A run that has ended still tells the phase it ended in (a short run
    // may end before anyone looked at it under way); before any run there is
    // nothing to tell.
    if (!m_bRunActive && m_phase == RunPhase::kNone) return sample;
    sample.phase = m_phase;
    const double charsPerMs = CharsPerMs(m_nLinkBaud);

    bool plcFrames = false;
    int writesLeft = 0;
    std::uint64_t dataLeft = 0;
    for (const auto& step : m_queue) {
        if (step->m_kind == StepKind::kPause) {
            const bool current = step == m_queue.front();
            sample.waitLeftMs +=
                CLinkWorker::kPauseMs - (current ? m_linkWorker.PauseElapsedMs() : 0);
            continue;
        }
        sample.linkLeftMs += EstimateStepMs(*step, charsPerMs);
        plcFrames = plcFrames || IsPlcFrame(step->m_kind);
        if (step->m_nDataLen > 0) dataLeft += static_cast<std::uint64_t>(step->m_nDataLen);
        if (step->m_kind == StepKind::kWriteToRam) ++writesLeft;
    }
    const COrderObj* head = m_queue.empty() ? nullptr : m_queue.front().get();

    if (m_bResetMode) return sample;
    if (!m_bProgramming) {
        // A PLC running its program leaves the first probe unanswered: it
        // is sent as often as a step may be before the frames go out.
        if (plcFrames && head != nullptr && head->m_kind == StepKind::kSyncProbe)
            sample.linkLeftMs += m_app.m_nRetryLimit * m_app.m_timeout;
        if (m_operation.operation != RunOperation::Update) return sample;
        // The programming is still to come: estimated from the image.
        std::uint64_t image = m_image.DataEnd() > 0 ? m_image.DataEnd() : m_nExpectedImageBytes;
        sample.bytesTotal = sample.bytesLeft = image;
        if (image == 0) image = kUnknownImageBytes;
        sample.linkLeftMs +=
            EstimateProgramMs(image, m_layout.LastSector(), charsPerMs, m_app.m_bVerify != 0);
        return sample;
    }
    if (m_operation.operation != RunOperation::Update) return sample;
    sample.bytesTotal = m_nProgramBytes;
    sample.bytesLeft = dataLeft;
    return sample;
}
