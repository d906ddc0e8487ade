// A look at the whole run, as its progress events carry it: the phase, the
// bootloader wait and the line work still ahead, the image bytes left, read
// from the run's own state and queue (RunTeller turns the looks into the
// share, rate and time left).

#include "app/UpdateSession.h"

namespace {

// The size guessed for an image chosen by model before the chip is
// identified; the estimate is redone once the image is loaded.
constexpr std::uint64_t kUnknownImageBytes = 128 * 1024;

}  // namespace

void UpdateSession::NotePhase() { m_course.NotePhase(); }

RunProgressSample UpdateSession::SampleRunProgress() {
    std::lock_guard<std::mutex> guard(Lock());
    NotePhase();
    return SampleLocked();
}

RunProgressSample UpdateSession::SampleLocked() {
    RunProgressSample sample;
    sample.active = Run().active;
    // A run that has ended still tells the phase it ended in (a short run
    // may end before anyone looked at it under way); before any run there is
    // nothing to tell.
    if (!Run().active && Run().phase == RunPhase::kNone) return sample;
    sample.phase = Run().phase;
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

    if (Run().resetMode) return sample;
    if (!Run().programming) {
        // A PLC running its program leaves the first probe unanswered: it
        // is sent as often as a step may be before the frames go out.
        if (plcFrames && head != nullptr && head->m_kind == StepKind::kSyncProbe)
            sample.linkLeftMs += m_linkWorker.RetryLimit() * m_linkWorker.StepTimeoutMs();
        if (Run().operation.operation != RunOperation::Update) return sample;
        // The programming is still to come: estimated from the image.
        std::uint64_t image = Image().DataEnd() > 0 ? Image().DataEnd() : Run().expectedImageBytes;
        sample.bytesTotal = sample.bytesLeft = image;
        if (image == 0) image = kUnknownImageBytes;
        sample.linkLeftMs +=
            EstimateProgramMs(image, Chip().layout.LastSector(), charsPerMs, Run().request.verify);
        return sample;
    }
    if (Run().operation.operation != RunOperation::Update) return sample;
    sample.bytesTotal = m_course.Counts().bytes;
    sample.bytesLeft = dataLeft;
    return sample;
}
