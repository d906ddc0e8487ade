// How a run ended, judged with the lock held once the worker posted its end:
// the facts noted for the report, a failed run's lists emptied, and the text
// and reason of the message that ends it.
#include <string>

#include "app/UpdateSession.h"
#include "protocol/UpdateStatus.h"

namespace {

constexpr const char kCrpRefusedText[] =
    "Update refused: the image sets code read protection CRP3 (0x43218765 at 0x2FC), which "
    "locks this PLC's chip for good; no later update would be possible. Nothing was erased. "
    "Set allow_crp=yes in system_config.ini to write it anyway.";

constexpr const char kLoadPendingText[] =
    "Update Failed! The PLC's bootloader echoes each command without answering it: it still "
    "waits for the rest of a RAM load that an earlier run left unfinished (connection or cable "
    "lost while writing). Nothing was changed by this run. Power the PLC off and on, then run "
    "again.";

// A PLC in its bootloader names no model. `modelImage` is the image chosen
// by model in an earlier run of this session (a run that failed after the
// erase leaves the PLC there): named, so the re-run can be done as said.
std::string NoModelText(const std::string& modelImage) {
    const std::string name = modelImage.empty() ? "NAME" : modelImage;
    std::string text =
        "The PLC is in its bootloader: its model cannot be read, so no image can be chosen for "
        "it. Nothing was erased. Name the image and run again: binfile=" +
        name + " in system_config.ini, or flashupdate-cli --image " + name + ".";
    if (!modelImage.empty()) text += " (" + modelImage + " was chosen for its model before.)";
    return text;
}

// The typed reason of a failure posted with STATUS_FAILED.
RunReason FailureReason(long failure, RunReason operationFailure) {
    switch (failure) {
        case FAILURE_SOURCE_LOST:
            return RunReason::kNoImage;
        case FAILURE_VERIFY:
            return RunReason::kVerifyFailed;
        case FAILURE_CRP_REFUSED:
            return RunReason::kCrpRefused;
        case FAILURE_IMAGE_REFUSED:
            return RunReason::kImageRefused;
        case FAILURE_NO_MODEL:
            return RunReason::kNoModel;
        case FAILURE_OPERATION:
            return operationFailure;
        default:
            return RunReason::kNoAnswer;
    }
}

}  // namespace

UpdateSession::RunEnding UpdateSession::EndRun(int code, long value) {
    NoteRunEndFacts(code, value);
    RunEnding ending;
    ending.messages = std::move(Run().messages);
    Run().messages.clear();
    if (code == STATUS_FAILED) {
        ending.result = FailedRunResult(value, ending.messages);
        return ending;
    }
    ending.result = {RunReason::kSucceeded, SucceededRunText(), {}};
    return ending;
}

void UpdateSession::NoteRunEndFacts(int code, long value) {
    const bool update = Run().operation.operation == RunOperation::Update && !Run().resetMode;
    Run().facts.Update([this, code, value, update](RunFacts& facts) {
        facts.resends = m_dispatcher.ResendCount();
        if (!update) return;
        if (code == STATUS_FAILED && Run().programming) {
            // Only the copies the bootloader acknowledged reached the flash:
            // the rest of the image was not written, so it has no hash.
            long long left = 0;
            for (const auto& step : m_queue) left += CopyBytes(*step);
            facts.writtenBytes = m_course.Counts().copyBytes - left;
            facts.writtenSha256.clear();
        }
        if (code == STATUS_FAILED && value == FAILURE_VERIFY)
            facts.verify = RunFacts::Verify::Failed;
        if (code == STATUS_SUCCEEDED && Run().request.verify && !m_dispatcher.NotVerified())
            facts.verify = RunFacts::Verify::Passed;
        if (code == STATUS_SUCCEEDED) NoteWhereLeft(facts);
    });
}

RunResult UpdateSession::FailedRunResult(long failure,
                                         std::vector<platform::UserMessage>& messages) {
    const RunStage stage = StageReachedNow();
    EmptyRunLists();
    Run().active = false;
    Run().entryPhase = false;
    std::string text;
    if (failure == FAILURE_GENERAL) text = "Update Failed!";
    if (failure == FAILURE_GENERAL) KeepMissingRepliesNote(messages);
    if (failure == FAILURE_SOURCE_LOST && !Run().resetMode) text = "Source file lost!";
    if (failure == FAILURE_VERIFY) text = "Update Failed! " + m_dispatcher.VerifyFailure();
    if (failure == FAILURE_CRP_REFUSED) text = kCrpRefusedText;
    if (failure == FAILURE_IMAGE_REFUSED || failure == FAILURE_OPERATION) text = Run().failureText;
    if (failure == FAILURE_NO_MODEL) text = NoModelText(Run().modelImage);
    if (failure == FAILURE_LOAD_PENDING) text = kLoadPendingText;
    return {FailureReason(failure, Run().failureReason), text, {}, stage};
}

std::string UpdateSession::SucceededRunText() const {
    const bool update = Run().operation.operation == RunOperation::Update && !Run().resetMode;
    const bool notVerified = Run().request.verify && m_dispatcher.NotVerified() && update;
    std::string text =
        Run().doneText.empty() ? "Update Succeed,plase reset the power for PLC!" : Run().doneText;
    // Started after the update: the unit runs again without anyone at it.
    if (Run().doneText.empty() && !Run().startCommand.empty() && update)
        text = "Update Succeed: the new firmware runs (started with " + Run().startCommand +
               "); no power cycle is needed.";
    // A read-protected chip refuses the compare: say so rather than a plain success.
    if (notVerified) text += " NOT VERIFIED: the chip's code read protection refused the compare.";
    return text;
}

void UpdateSession::NoteWhereLeft(RunFacts& facts) const {
    if (Run().keptRunning) return;  // as the decision before the stop frame noted it
    if (Run().startCommand.empty()) {
        facts.leftIn = facts.unchanged
                           ? "its bootloader, where it was found"
                           : "its bootloader: reset the power to start the new firmware";
        return;
    }
    facts.started = true;
    facts.leftIn = std::string(facts.unchanged ? "its firmware, restarted with "
                                               : "its new firmware, started with ") +
                   Run().startCommand;
}

void UpdateSession::KeepMissingRepliesNote(std::vector<platform::UserMessage>& messages) const {
    // Bytes that came without making a whole reply: something else took the
    // rest. A PLC that fell silent (a cable pulled) gives none of them.
    const int partial = m_linkWorker.PartialReplies();
    if (partial == 0 || !Run().request.explainMissingReplies) return;
    messages.push_back(platform::ErrorMessage(
        "Replies from the PLC went missing: " + std::to_string(partial) +
        " time(s) only part of a reply came before its time ran out. Another program may be "
        "reading the same port (a terminal program, ModemManager, a second updater): close it "
        "and run again; else check the cable and the PLC's power."));
}
