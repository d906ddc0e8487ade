// The session's life and a run's bounds on the front end's thread (the
// image checked at Start, the state of a new run, the ISP entry queue, the
// judgement of how the run ended), and what the link worker asks of the
// session on its thread, with the lock held.
#include "app/UpdateSession.h"

#include <algorithm>
#include <string>

#include "image/ImageCheck.h"
#include "link/CommunicationObj.h"
#include "platform/Files.h"
#include "protocol/UpdateStatus.h"
#include "selection/LibraryQueries.h"

namespace {

constexpr const char kCrpRefusedText[] =
    "Update refused: the image sets code read protection CRP3 (0x43218765 at 0x2FC), which "
    "locks this PLC's chip for good; no later update would be possible. Nothing was erased. "
    "Set allow_crp=yes in system_config.ini to write it anyway.";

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

constexpr const char kLoadPendingText[] =
    "Update Failed! The PLC's bootloader echoes each command without answering it: it still "
    "waits for the rest of a RAM load that an earlier run left unfinished (connection or cable "
    "lost while writing). Nothing was changed by this run. Power the PLC off and on, then run "
    "again.";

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

UpdateSession::UpdateSession(CUpdateApp& app, IFrontEndThread& thread, IRunEvents& events,
                             const platform::IClock& clock)
    : m_app(app), m_thread(thread), m_events(events), m_clock(clock) {}

UpdateSession::~UpdateSession() {
    ShutdownWorker();
    std::lock_guard<std::mutex> guard(m_lock);
    EmptyRunLists();
    m_pComm.reset();
}

RunResult UpdateSession::ChooseRunImage() {
    m_app.m_runFacts.Clear();
    m_nExpectedImageBytes = 0;
    if (!OperationNeedsImage()) {
        m_app.m_strImageFile.clear();
        return {};
    }
    if (!m_app.m_bHandover) {
        // A fixed image stands for the whole run on every entry path, also
        // when the chip already answers as a bootloader and no model can be
        // read; an image chosen by model is chosen again from this PLC.
        m_app.m_strImageFile = m_app.m_hasBinfile ? m_app.m_binfile : std::string();
    }
    if (m_app.m_strImageFile.empty()) return {};

    const std::string path = m_app.ImageFilePath();
    std::string text;
    RunReason reason = RunReason::kNoImage;
    if (!platform::PathExists(path)) {
        text = "The file: " + m_app.m_strImageFile + " does not exist!";
    } else if (const ImageFileCheck check = CheckImageFile(path); !check.ok) {
        text = check.message;
        if (check.loaded) reason = RunReason::kImageRefused;
    } else {
        m_nExpectedImageBytes = check.endAddress;
    }
    if (text.empty()) return {};
    // Found before the PLC is stopped: it keeps running its program.
    Trace(("image not usable, nothing sent to the PLC: " + text).c_str());
    TicksOff();  // the run has ended as a failed run ends
    return {reason, text, {}};
}

void UpdateSession::PrepareRun(std::uint8_t station) {
    // The queue is rebuilt next: the worker must not act on it meanwhile.
    TicksOff();
    std::lock_guard<std::mutex> guard(m_lock);
    m_bRunActive = true;
    m_bProgramming = false;
    m_bNoModelImage = false;
    m_strRunFailure.clear();
    m_strOperationDone.clear();
    m_bComparingFirst = false;
    m_bStartingAfterCompare = false;
    m_strStartCommand.clear();
    m_runMessages.clear();
    m_runStation = station;
    m_phase = RunPhase::kNone;
    m_bWritingSeen = false;
    m_linkWorker.ResetForRun();
    m_linkWorker.SetSendAhead(m_app.m_sendAhead != 0);
    m_progress.Reset();
    m_bEntryPhase = true;
    m_app.m_timeout = 1000;
}

void UpdateSession::BuildEntry(const IspEntryOptions& options, platform::UserMessage& error,
                               bool& askPowerCycle) {
    askPowerCycle = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        EmptyRunLists();
        m_dispatcher.BeginIspEntry();
    }
    std::lock_guard<std::mutex> guard(m_lock);
    int total = -1;
    if (m_bResetMode) {
        total = BuildResetEntry(m_queue, options, error);
    } else if (m_app.m_old18) {
        total = BuildPlainEntry(m_queue, options, error);
    } else if (m_nAttempt >= 1) {
        total = BuildRepeatEntry(m_queue, options, error);
        askPowerCycle = true;
    } else {
        total = BuildFirstEntry(m_queue, options, error);
    }
    if (total >= 0) m_dispatcher.SetProgressTotal(total);
    NotePhase();
}

UpdateSession::RunEnding UpdateSession::EndRun(int code, long value) {
    m_app.m_runFacts.Update([this, code, value](RunFacts& facts) {
        facts.resends = m_dispatcher.ResendCount();
        if (m_operation.operation != RunOperation::Update || m_bResetMode) return;
        if (code == STATUS_FAILED && m_bProgramming) {
            // Only the copies the bootloader acknowledged reached the flash:
            // the rest of the image was not written, so it has no hash.
            long long left = 0;
            for (const auto& step : m_queue) left += CopyBytes(*step);
            facts.writtenBytes = m_nProgramCopyBytes - left;
            facts.writtenSha256.clear();
        }
        if (code == STATUS_FAILED && value == FAILURE_VERIFY)
            facts.verify = RunFacts::Verify::Failed;
        if (code == STATUS_SUCCEEDED && m_app.m_bVerify && !m_dispatcher.NotVerified())
            facts.verify = RunFacts::Verify::Passed;
        if (code == STATUS_SUCCEEDED) NoteWhereLeft(facts);
    });
    RunEnding ending;
    ending.messages = std::move(m_runMessages);
    m_runMessages.clear();
    if (code == STATUS_FAILED) {
        const RunStage stage = StageReached();
        EmptyRunLists();
        m_bRunActive = false;
        m_bEntryPhase = false;
        std::string text;
        if (value == FAILURE_GENERAL) text = "Update Failed!";
        if (value == FAILURE_GENERAL) KeepMissingRepliesNote(ending.messages);
        if (value == FAILURE_SOURCE_LOST && !m_bResetMode) text = "Source file lost!";
        if (value == FAILURE_VERIFY) text = "Update Failed! " + m_dispatcher.VerifyFailure();
        if (value == FAILURE_CRP_REFUSED) text = kCrpRefusedText;
        if (value == FAILURE_IMAGE_REFUSED || value == FAILURE_OPERATION) text = m_strRunFailure;
        if (value == FAILURE_NO_MODEL) text = NoModelText(m_strModelImage);
        if (value == FAILURE_LOAD_PENDING) text = kLoadPendingText;
        ending.result = {FailureReason(value, m_operationFailure), text, {}, stage};
        return ending;
    }
    // STATUS_SUCCEEDED
    const bool notVerified = m_app.m_bVerify && m_dispatcher.NotVerified() && !m_bResetMode &&
                             m_operation.operation == RunOperation::Update;
    std::string text = m_strOperationDone.empty() ? "Update Succeed,plase reset the power for PLC!"
                                                  : m_strOperationDone;
    // Started after the update: the unit runs again without anyone at it.
    if (m_strOperationDone.empty() && !m_strStartCommand.empty() && !m_bResetMode &&
        m_operation.operation == RunOperation::Update)
        text = "Update Succeed: the new firmware runs (started with " + m_strStartCommand +
               "); no power cycle is needed.";
    // A read-protected chip refuses the compare: say so rather than a plain success.
    if (notVerified) text += " NOT VERIFIED: the chip's code read protection refused the compare.";
    ending.result = {RunReason::kSucceeded, text, {}};
    return ending;
}

// An update that succeeded: where it leaves the PLC, and whether G started it.
void UpdateSession::NoteWhereLeft(RunFacts& facts) const {
    if (m_strStartCommand.empty()) {
        facts.leftIn = facts.unchanged
                           ? "its bootloader, where it was found"
                           : "its bootloader: reset the power to start the new firmware";
        return;
    }
    facts.started = true;
    facts.leftIn = std::string(facts.unchanged ? "its firmware, restarted with "
                                               : "its new firmware, started with ") +
                   m_strStartCommand;
}

void UpdateSession::KeepMissingRepliesNote(std::vector<platform::UserMessage>& messages) const {
    // Bytes that came without making a whole reply: something else took the
    // rest. A PLC that fell silent (a cable pulled) gives none of them.
    const int partial = m_linkWorker.PartialReplies();
    if (partial == 0 || !m_runOptions.explainMissingReplies) return;
    messages.push_back(platform::ErrorMessage(
        "Replies from the PLC went missing: " + std::to_string(partial) +
        " time(s) only part of a reply came before its time ran out. Another program may be "
        "reading the same port (a terminal program, ModemManager, a second updater): close it "
        "and run again; else check the cable and the PLC's power."));
}

// ---- What the link worker asks (worker thread, lock held) ----

void UpdateSession::PostStatus(int code, long value) {
    if (code == STATUS_PROGRESS && !m_progress.Pass(value, m_clock.Now())) return;
    m_status.PostStatus(code, value);
}

void UpdateSession::EndRunWithFailure(int reason) {
    TicksOff();
    m_status.PostStatus(STATUS_FAILED, reason);
}

int UpdateSession::ChooseImageForModel(const std::uint8_t* request, int requestLength,
                                       const std::uint8_t* reply, int replyLength,
                                       std::uint8_t* oldType, std::uint8_t* ispErase) {
    m_app.SaveCommData(request, requestLength, reply, replyLength);
    if (!OperationNeedsImage()) {
        // Read, detect and blank check only note the model: no image is chosen.
        m_app.NoteModel(reply, replyLength);
        if (oldType != nullptr) *oldType = 0;
        if (ispErase != nullptr) *ispErase = 0;
        return 0;
    }
    platform::UserMessage error;
    const int result = m_app.ChooseImageFile(reply, replyLength, oldType, ispErase, &error);
    KeepRunMessage(error);
    if (result == 0 && !m_app.m_hasBinfile && !m_app.m_bHandover)
        m_strModelImage = m_app.m_strImageFile;
    // The time left is estimated from the chosen image's size from here on,
    // not from a guess until the bootloader loads it.
    if (result == 0) {
        if (const ImageFileCheck check = CheckImageFile(m_app.ImageFilePath()); check.ok)
            m_nExpectedImageBytes = check.endAddress;
    }
    if (result != 0 && !m_app.m_hasBinfile && m_app.m_runFacts.Get().modelRead) {
        // The libraries name the model's image: one that cannot be loaded
        // looks like a model without an image unless it is named.
        if (const std::string problem = selection::ModelLibraryProblem(m_app.m_strFolder);
            !problem.empty()) {
            Trace(("model library: " + problem + "\r\n").c_str());
            KeepRunMessage(platform::ErrorMessage(
                "The model library " + problem +
                ": no image can be chosen by model. Put the libraries in the program folder, "
                "or name the image: binfile=NAME in system_config.ini, or flashupdate-cli "
                "--image NAME."));
        }
    }
    return result;
}

void UpdateSession::KeepRunMessage(const platform::UserMessage& message) {
    if (!message.empty()) m_runMessages.push_back(message);
}

void UpdateSession::SetModelIndex(int index) { m_app.m_nModelIndex = index; }

void UpdateSession::SetStepTimeout(int milliseconds) { m_app.m_timeout = milliseconds; }

void UpdateSession::Trace(const char* text) { m_app.Trace(text); }

void UpdateSession::CWorkerHost::TraceRawData(const std::uint8_t* data, int length) {
    m_session.m_app.TraceHex("\xD4\xAD\xCA\xBC\xCA\xFD\xBE\xDD",  // "原始数据" (GBK)
                             data, length);
}

void UpdateSession::OnQueueRanDry() {
    if (m_bEntryPhase && !m_bResetMode) {
        m_bEntryPhase = false;
        if (m_operation.operation == RunOperation::Update && m_operation.ifDifferent)
            BeginCompareFirst();
        else if (m_operation.operation == RunOperation::Update)
            OnButtonUpdate();
        else
            BeginOperation();
        return;
    }
    // Only a run in progress reports its end: a port reopened after a
    // finished run must not report it a second time.
    if (!m_bRunActive) return;
    if (m_bProgramming && m_operation.operation != RunOperation::Update && !m_bResetMode) {
        FinishOperation();
        return;
    }
    m_bRunActive = false;
    // The run's own state tells what ran dry, never the Step text: the window
    // sets that text only when it gets round to the worker's message, and a
    // run must not end without a result because the window was slow.
    if (m_bProgramming || m_bResetMode) {
        m_status.PostStatus(STATUS_SUCCEEDED, 0);
        return;
    }
    Trace("the step queue ran dry before programming began: update stopped");
    m_status.PostStatus(STATUS_FAILED, FAILURE_GENERAL);
}

void UpdateSession::OnStepGivenUp(const COrderObj* step) {
    if (!m_bResetMode && m_nAttempt == 0 && step != nullptr && IsPreamble(step->m_kind))
        m_status.PostStatus(STATUS_RESTART, 0);
    else
        m_status.PostStatus(STATUS_FAILED, FAILURE_GENERAL);
    ++m_nAttempt;
}
