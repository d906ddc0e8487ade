#include "app/RunPhaseOf.h"

#include <algorithm>

namespace {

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
        case RunOperation::CheckVersion:
            break;
    }
    return RunPhase::kProgram;
}

}  // namespace

RunPhase PhaseOf(RunState& run, const COrderQueue& queue, const ProgramCounts& counts) {
    if (run.resetMode) return RunPhase::kReset;
    const COrderObj* head = queue.empty() ? nullptr : queue.front().get();
    // A version check only asks the running firmware: nothing is stopped.
    if (run.operation.operation == RunOperation::CheckVersion) return RunPhase::kDetect;
    if (!run.programming) {
        if (head != nullptr && head->m_kind == StepKind::kPause) return RunPhase::kWaitBootloader;
        const bool plcFrames = std::any_of(
            queue.begin(), queue.end(), [](const auto& step) { return IsPlcFrame(step->m_kind); });
        return plcFrames ? RunPhase::kStopPlc : RunPhase::kSynchronize;
    }
    // Nothing is written by an operation: its own steps are its phase.
    if (run.operation.operation != RunOperation::Update)
        return OperationPhase(run.operation.operation);
    if (head != nullptr && (head->m_kind == StepKind::kWriteToRam || head->m_nDataLen > 0))
        run.writingSeen = true;
    if (counts.writes == 0) return counts.compares ? RunPhase::kVerify : RunPhase::kErase;
    if (!run.writingSeen) return RunPhase::kErase;
    return counts.compares ? RunPhase::kProgramVerify : RunPhase::kProgram;
}
