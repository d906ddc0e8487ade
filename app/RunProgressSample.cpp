// The whole run as the command line's progress sees it: the phase, the
// bootloader wait and the line work still ahead, the image bytes left. Read
// from the run's own state and queue; the dialog's bar is not involved.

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
    if (m_run.resetMode) return RunPhase::kReset;
    const COrderObj* head = m_queue.empty() ? nullptr : m_queue.front().get();
    if (!m_run.programming) {
        if (head != nullptr && head->m_kind == StepKind::kPause) return RunPhase::kWaitBootloader;
        const bool plcFrames = std::any_of(m_queue.begin(), m_queue.end(), [](const auto& step) {
            return IsPlcFrame(step->m_kind);
        });
        return plcFrames ? RunPhase::kStopPlc : RunPhase::kSynchronize;
    }
    // Nothing is written by an operation: its own steps are its phase.
    if (m_run.operation.operation != RunOperation::Update)
        return OperationPhase(m_run.operation.operation);
    if (head != nullptr && (head->m_kind == StepKind::kWriteToRam || head->m_nDataLen > 0))
        m_run.writingSeen = true;
    const ProgramCounts& counts = m_programming.Counts();
    if (counts.writes == 0) return counts.compares ? RunPhase::kVerify : RunPhase::kErase;
    if (!m_run.writingSeen) return RunPhase::kErase;
    return counts.compares ? RunPhase::kProgramVerify : RunPhase::kProgram;
}

void UpdateSession::NotePhase() {
    if (!m_run.active) return;  // an ended run keeps the phase it ended in
    const RunPhase phase = PhaseNow();
    if (phase == m_run.phase) return;
    m_run.phase = phase;
    m_events.OnPhase(phase);
}

RunProgressSample UpdateSession::SampleRunProgress() {
    std::lock_guard<std::mutex> guard(Lock());
    RunProgressSample sample;
    sample.active = m_run.active;
    NotePhase();
    // A run that has ended still tells the phase it ended in (a short run
    // may end before anyone looked at it under way); before any run there is
    // nothing to tell.
    if (!m_run.active && m_run.phase == RunPhase::kNone) return sample;
    sample.phase = m_run.phase;
    const double charsPerMs = CharsPerMs(m_link.baud);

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

    if (m_run.resetMode) return sample;
    if (!m_run.programming) {
        // A PLC running its program leaves the first probe unanswered: it
        // is sent as often as a step may be before the frames go out.
        if (plcFrames && head != nullptr && head->m_kind == StepKind::kSyncProbe)
            sample.linkLeftMs += m_linkWorker.RetryLimit() * m_linkWorker.StepTimeoutMs();
        if (m_run.operation.operation != RunOperation::Update) return sample;
        // The programming is still to come: estimated from the image.
        std::uint64_t image = m_image.DataEnd() > 0 ? m_image.DataEnd() : m_run.expectedImageBytes;
        sample.bytesTotal = sample.bytesLeft = image;
        if (image == 0) image = kUnknownImageBytes;
        sample.linkLeftMs +=
            EstimateProgramMs(image, m_chip.layout.LastSector(), charsPerMs, m_run.request.verify);
        return sample;
    }
    if (m_run.operation.operation != RunOperation::Update) return sample;
    sample.bytesTotal = m_programming.Counts().bytes;
    sample.bytesLeft = dataLeft;
    return sample;
}
