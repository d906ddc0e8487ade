#include "app/RunCourse.h"

#include <string>

#include "app/RunPhaseOf.h"
#include "app/StopDecision.h"
#include "link/CommunicationObj.h"
#include "protocol/UpdateStatus.h"
#include "selection/LibraryQueries.h"

RunCourse::RunCourse(const CUpdateApp& app, IRunCourseReports& reports,
                     const platform::IClock& clock, const RunCourseParts& parts)
    : m_app(app), m_reports(reports), m_clock(clock), m_parts(parts) {
    m_chip.modelIndex = app.m_nModelIndex;
}

LinkWorkerSettings RunCourse::WorkerSettings() const {
    LinkWorkerSettings settings;
    settings.stepTimeoutMs = m_run.request.stepTimeoutMs;
    settings.retryLimit = m_run.request.retryLimit;
    settings.sendAhead = m_run.request.sendAhead;
    settings.switchBaudOnPause = m_run.request.bpsGoto > 0;
    return settings;
}

bool RunCourse::OperationNeedsImage() const {
    return m_run.operation.operation == RunOperation::Update ||
           m_run.operation.operation == RunOperation::VerifyOnly;
}

bool RunCourse::ImageChosenByModel() const {
    return OperationNeedsImage() && !m_run.resetMode && !m_run.request.fixedImage &&
           !m_run.request.handover;
}

void RunCourse::NotePhase() {
    if (!m_run.active) return;  // an ended run keeps the phase it ended in
    const RunPhase phase = PhaseOf(m_run, m_parts.queue, m_programming.Counts());
    if (phase == m_run.phase) return;
    m_run.phase = phase;
    m_reports.PhaseChanged(phase);
}

void RunCourse::PostStepStatus(int code, long value) {
    NotePhase();
    if (!Coalesced(code, value)) m_reports.PostStepStatus(code, value);
}

void RunCourse::PostStatus(int code, long value) {
    if (!Coalesced(code, value)) m_reports.PostStatus(code, value);
}

bool RunCourse::Coalesced(int code, long value) {
    return code == STATUS_PROGRESS && !m_run.progress.Pass(value, m_clock.Now());
}

void RunCourse::EndRunWithFailure(int reason) {
    // The dispatcher ends a run whose image was not chosen or not loaded as
    // a lost file; an image that was refused ends with its refusal.
    if (reason == FAILURE_SOURCE_LOST && m_run.imageRefused) reason = FAILURE_IMAGE_REFUSED;
    m_reports.PostStatus(STATUS_FAILED, reason);
}

bool RunCourse::ApproveLoaded(const std::string& path, const ImageDigest& digest,
                              const std::string& consequence) {
    const ImageApproval approval = ApproveImage(path, digest, m_run.request.approval, consequence);
    RecordImageRead(m_run.facts, digest, approval.signer);
    if (approval.Approved()) return true;
    Trace(approval.refusal.c_str());
    m_run.failureText = approval.refusal;
    m_run.imageRefused = true;
    return false;
}

void RunCourse::TraceRawData(const std::uint8_t* data, int length) {
    m_app.TraceHex("\xD4\xAD\xCA\xBC\xCA\xFD\xBE\xDD",  // "原始数据" (GBK)
                   data, length);
}

void RunCourse::EmptyQueues() {
    m_parts.queue.clear();
    m_parts.exchangeLog.clear();
}

void RunCourse::EmptyRunLists() {
    EmptyQueues();
    m_image.Clear();
    m_parts.dispatcher.ClearResendList();
}

NextQueue RunCourse::QueueRanDry() {
    if (m_ramFlasher) return StepRamFlasher();
    if (m_run.entryPhase && !m_run.resetMode) {
        m_run.entryPhase = false;
        if (m_run.operation.operation == RunOperation::CheckVersion) {
            // The model request went unanswered: a firmware that answers it
            // only once stopped, or a PLC in its bootloader.
            FailWith(FAILURE_OPERATION, RunReason::kNoAnswer,
                     "No answer: the PLC's firmware did not tell its model while running; it "
                     "was not stopped.");
            return {};
        }
        if (m_run.operation.operation != RunOperation::Update) return BeginOperation(false);
        // The flashing program compares by hashes before it writes anything.
        if (m_run.operation.ifDifferent && !m_run.request.ramFlasher) return BeginOperation(true);
        return OnButtonUpdate();
    }
    // Only a run in progress reports its end: a port reopened after a
    // finished run must not report it a second time.
    if (!m_run.active) return {};
    if (m_run.programming && m_run.operation.operation != RunOperation::Update && !m_run.resetMode)
        return FinishOperation();
    m_run.active = false;
    // The run's own state tells what ran dry, never the Step text: the window
    // sets that text only when it gets round to the worker's message, and a
    // run must not end without a result because the window was slow.
    if (m_run.programming || m_run.resetMode) {
        m_reports.PostStatus(STATUS_SUCCEEDED, 0);
        return {};
    }
    Trace("the step queue ran dry before programming began: update stopped");
    m_reports.PostStatus(STATUS_FAILED, FAILURE_GENERAL);
    return {};
}

void RunCourse::GiveUp(const COrderObj* step) {
    if (!m_run.resetMode && m_run.attempt == 0 && step != nullptr && IsPreamble(step->m_kind))
        m_reports.PostStatus(STATUS_RESTART, 0);
    else
        m_reports.PostStatus(STATUS_FAILED, FAILURE_GENERAL);
    ++m_run.attempt;
}

void RunCourse::FailWith(int failure, RunReason reason, const std::string& text) {
    m_run.failureReason = reason;
    m_run.failureText = text;
    Trace(text.c_str());
    EndRunWithFailure(failure);
}

void RunCourse::SucceedWith(const std::string& text) {
    m_run.doneText = text;
    m_run.active = false;
    m_reports.PostStatus(STATUS_SUCCEEDED, 0);
}

void RunCourse::KeepRunMessage(const platform::UserMessage& message) {
    if (!message.empty()) m_run.messages.push_back(message);
}

void RunCourse::FailForNoModel() {
    Trace("no image: the PLC answered as a bootloader, so its model was not read");
    EndRunWithFailure(FAILURE_NO_MODEL);
}

NextQueue RunCourse::BeginOperation(bool compareFirst) {
    EmptyQueues();
    m_parts.dispatcher.ClearResendList();
    // If-different: the flash is read and compared as verify-only does it.
    if (compareFirst) m_run.operation.operation = RunOperation::VerifyOnly;
    if (m_run.operation.operation == RunOperation::VerifyOnly && m_run.noModelImage) {
        FailForNoModel();
        return {};
    }
    const ReadOnlyStep step = m_readOnly.Begin(m_run.operation, m_parts.dispatcher.PartId(),
                                               m_run.imageFile, compareFirst);
    if (step.next == ReadOnlyStep::Next::kFail) {
        FailWith(step.failure, step.reason, step.text);
        return {};
    }
    m_run.programming = true;
    return RunQueuedSteps(kPhaseStepTimeoutMs);
}

NextQueue RunCourse::FinishOperation() {
    return CarryOut(m_readOnly.Finish(m_parts.dispatcher.PartId(), m_run.imageFile));
}

NextQueue RunCourse::CarryOut(const ReadOnlyStep& step) {
    if (step.unchanged || step.next == ReadOnlyStep::Next::kWrite) {
        // The compare before the update is over: the run is an update again.
        m_run.operation.operation = RunOperation::Update;
        m_run.startCommand = step.startCommand;
    }
    switch (step.next) {
        case ReadOnlyStep::Next::kFail:
            FailWith(step.failure, step.reason, step.text);
            break;
        case ReadOnlyStep::Next::kSucceed:
            SucceedWith(step.text);
            break;
        case ReadOnlyStep::Next::kWrite:
            Trace(("write: " + step.text).c_str());
            return OnButtonUpdate();
        case ReadOnlyStep::Next::kRunQueue:
            if (step.unchanged) m_run.doneText = step.text;
            m_parts.dispatcher.SetProgressTotal(static_cast<int>(m_parts.queue.size()));
            return {true, 0};
    }
    return {};
}

NextQueue RunCourse::RunQueuedSteps(int stepTimeoutMs) {
    m_parts.dispatcher.SetProgressTotal(static_cast<int>(m_parts.queue.size()));
    NotePhase();
    return {true, stepTimeoutMs};
}

int RunCourse::TakeQueryAnswer(const COrderObj& step, const IspQueryAnswer& answer) {
    ReadOnlyStep failed;
    if (m_readOnly.TakeAnswer(step, answer, failed)) return 1;
    FailWith(failed.failure, failed.reason, failed.text);
    return -1;
}

NextQueue RunCourse::OnButtonUpdate() {
    EmptyQueues();
    m_parts.dispatcher.ClearResendList();
    if (m_run.noModelImage) {
        FailForNoModel();
        return {};
    }
    ProgrammingTarget target;
    target.partId = m_parts.dispatcher.PartId();
    target.skipFullErase = m_parts.dispatcher.SkipFullErase();
    target.networkPort = m_parts.link.comm && m_parts.link.comm->IsNetworkPort();
    target.progress = [this](long value) { PostStatus(STATUS_PROGRESS, value); };
    const ProgrammingRefusal refusal =
        m_programming.Build(m_run.request, m_run.imageFile, target, m_run.startCommand);
    if (refusal.Refused()) {
        if (!refusal.text.empty()) m_run.failureText = refusal.text;
        EndRunWithFailure(refusal.failure);
        return {};
    }
    if (m_run.request.ramFlasher) return BeginRamFlasher();
    CountProgramWork();
    m_run.programming = true;
    return RunQueuedSteps(kPhaseStepTimeoutMs);
}

void RunCourse::CountProgramWork() {
    m_run.writingSeen = false;
    m_programming.CountWork();
}

ModelReadAnswer RunCourse::ChooseImageForModel(const std::uint8_t* request, int requestLength,
                                               const std::uint8_t* reply, int replyLength,
                                               bool plcRunning) {
    m_app.SaveCommData(request, requestLength, reply, replyLength);
    ModelReadAnswer answer;
    if (!OperationNeedsImage()) {
        // Read, detect and blank check only note the model: no image is
        // chosen. A version check ends here.
        m_app.NoteModel(reply, replyLength, m_run.facts);
        if (m_run.operation.operation == RunOperation::CheckVersion)
            answer.next = EndBeforeStop(DecideBeforeStop(m_run.request, Reading(plcRunning)));
        return answer;
    }
    if (m_run.request.handover && m_run.request.handoverFitsModel)
        return CheckHandoverFitsModel(reply, replyLength);
    platform::UserMessage error;
    const int result =
        m_app.ChooseImageFile(m_run.request, m_run.imageFile, m_run.facts, reply, replyLength,
                              &answer.oldType, &answer.ispErase, &error);
    KeepRunMessage(error);
    if (result != 0) {
        // A library that cannot be loaded looks like a model without an
        // image unless it is named.
        if (const std::string problem = selection::ModelLibraryProblem(m_app.m_strFolder);
            ImageChosenByModel() && !problem.empty()) {
            Trace(("model library: " + problem + "\r\n").c_str());
            KeepRunMessage(platform::ErrorMessage(selection::ModelLibraryMessage(problem)));
        }
        answer.next = ModelReadAnswer::Next::kNoImage;
        return answer;
    }
    // A fixed or handed-over image was checked at Start: only the running
    // firmware's version is left to decide on.
    const bool byModel = ImageChosenByModel();
    if (!byModel && !(plcRunning && m_run.request.operation.version >= 0)) return answer;
    ModelReading reading = Reading(plcRunning);
    if (plcRunning && m_run.request.operation.version >= 0 &&
        !reading.model.firmwareVersionReported)
        Trace(
            "the PLC's firmware reports no firmware version: it is updated as without "
            "--skip-if-version");
    if (byModel) {
        m_run.modelImage = m_run.imageFile;
        reading.imagePath = m_app.ImageFilePath(m_run.imageFile);
    }
    const StopDecision decision = DecideBeforeStop(m_run.request, reading);
    if (decision.imageRead)
        RecordImageRead(m_run.facts, decision.imageDigest, decision.imageSigner);
    // The time left is estimated from the chosen image's size from here on,
    // not from a guess until the bootloader loads it.
    if (byModel) m_run.expectedImageBytes = decision.imageBytes;
    if (!decision.stop) answer.next = EndBeforeStop(decision);
    return answer;
}

ModelReading RunCourse::Reading(bool plcRunning) const {
    ModelReading reading;
    reading.model = m_run.facts.Get();
    reading.imageFile = m_run.imageFile;
    reading.plcRunning = plcRunning;
    return reading;
}

ModelReadAnswer::Next RunCourse::EndBeforeStop(const StopDecision& decision) {
    Trace(("before the stop frame: " + decision.text).c_str());
    if (decision.keptRunning) {
        m_run.keptRunning = true;
        const bool update = m_run.operation.operation == RunOperation::Update;
        m_run.facts.Update([update](RunFacts& facts) {
            facts.unchanged = update;
            facts.leftIn = "its firmware, running: it was not stopped";
        });
    }
    switch (decision.reason) {
        case RunReason::kSucceeded:
            SucceedWith(decision.text);
            return ModelReadAnswer::Next::kEnded;
        case RunReason::kNoImage:
            // The loader's own words, then "Source file lost!", as when the
            // image cannot be loaded later.
            KeepRunMessage(platform::ErrorMessage(decision.text));
            return ModelReadAnswer::Next::kNoImage;
        case RunReason::kImageRefused:
            m_run.failureText = decision.text;
            EndRunWithFailure(FAILURE_IMAGE_REFUSED);
            return ModelReadAnswer::Next::kEnded;
        default:
            m_run.failureReason = decision.reason;
            m_run.failureText = decision.text;
            EndRunWithFailure(FAILURE_OPERATION);
            return ModelReadAnswer::Next::kEnded;
    }
}

ModelReadAnswer RunCourse::CheckHandoverFitsModel(const std::uint8_t* reply, int replyLength) {
    RunOptions byModel = m_run.request;
    byModel.handover = false;
    byModel.fixedImage = false;
    byModel.imageFile.clear();
    std::string modelImage;
    platform::UserMessage error;
    // The entry goes on as the hand-over's does: the model's old-type and
    // erase answers are not taken.
    ModelReadAnswer answer;
    ModelReadAnswer byModelAnswer;
    if (m_app.ChooseImageFile(byModel, modelImage, m_run.facts, reply, replyLength,
                              &byModelAnswer.oldType, &byModelAnswer.ispErase, &error) != 0) {
        KeepRunMessage(error);
        answer.next = ModelReadAnswer::Next::kNoImage;
        return answer;
    }
    if (modelImage != m_run.imageFile) {
        Trace(("hand-over refused: its image " + m_run.imageFile + " is not " + modelImage +
               ", the image of the PLC's model\r\n")
                  .c_str());
        KeepRunMessage(platform::ErrorMessage("The hand-over names the image " + m_run.imageFile +
                                              ", but this PLC's model takes " + modelImage +
                                              ". Nothing was written."));
        answer.next = ModelReadAnswer::Next::kNoImage;
        return answer;
    }
    m_run.modelImage = modelImage;
    return answer;
}

bool RunCourse::CpuIdentified(int modelIndex) {
    if (modelIndex >= 0) m_chip.modelIndex = modelIndex;
    ApplyModelSelection();
    return LoadImageForRun();
}

void RunCourse::ApplyModelSelection() {
    m_chip.lastSector = m_chip.table.LastSectorFor(m_chip.modelIndex, m_chip.lastSector);
    m_chip.layout.SetupSectorLayout(m_chip.lastSector);
}

bool RunCourse::LoadImageForRun() {
    m_run.facts.Update([this](RunFacts& facts) {
        facts.cpuRead = true;
        facts.partId = m_parts.dispatcher.PartId();
    });
    m_reports.PostStatus(STATUS_STEP_UPDATE, 0);
    if (!OperationNeedsImage()) return true;
    if (m_run.request.handover && m_run.request.handoverFitsModel &&
        m_run.modelImage != m_run.imageFile) {
        // A PLC that answered as a bootloader named no model to check the
        // hand-over's image against.
        KeepRunMessage(platform::ErrorMessage(
            "The hand-over's image " + m_run.imageFile +
            " cannot be checked against the PLC's model: the PLC answered as a bootloader, so "
            "its model was not read. Nothing was written; name the image with --image."));
        EmptyRunLists();
        return false;
    }
    if (m_run.imageFile.empty() && !m_run.facts.Get().modelRead) {
        // A chip that answered as a bootloader named no model, and no image
        // was given: the run ends with its own message before any erase.
        m_run.noModelImage = true;
        return true;
    }
    bool loaded = false;
    const std::string path = m_app.GetImagePath(m_run.imageFile);
    try {
        loaded = m_image.LoadImage(path, m_chip.layout) == 1;
        if (!loaded) KeepRunMessage(m_image.LoadError());
    } catch (const std::exception&) {
        KeepRunMessage({"Open file error!", "Error", platform::MessageIcon::Error});
        loaded = false;
    }
    // The bytes just loaded are the ones programmed: they must be the
    // approved image, whatever the file held when it was checked before.
    if (loaded && ApproveLoaded(path, m_image.Digest(), "Nothing was erased.")) return true;
    EmptyRunLists();
    return false;
}

NextQueue RunCourse::BeginRamFlasher() {
    // The boot ROM's programming queue is not used: the program writes.
    EmptyQueues();
    ILinkPort* port = m_parts.link.comm ? m_parts.link.comm->Port() : nullptr;
    if (port == nullptr) {
        FailWith(FAILURE_OPERATION, RunReason::kNoAnswer, "Update Failed! The port is not open.");
        return {};
    }
    RamFlasherSettings settings;
    settings.lineBaud = m_parts.link.baud;
    settings.baud = m_run.request.ramFlasherBaud;
    settings.startFirmware = m_run.request.operation.startAfter;
    // A firmware that ran before the update runs again when the flash
    // already held the image, as after the compare of --if-different.
    settings.restartIfUnchanged = settings.startFirmware || m_run.facts.Get().modelRead;
    Trace("programming through the flashing program in the chip's RAM\r\n");
    m_ramFlasher = std::make_unique<RamFlasherRun>(
        *port, m_parts.link.comm->Address(), m_chip.layout, m_image, settings,
        [this](const std::string& text) { Trace((text + "\r\n").c_str()); },
        [this](long done, long total) {
            if (total > 0) PostStatus(STATUS_PROGRESS, static_cast<long>(done * 1000000.0 / total));
        });
    m_run.programming = true;
    NotePhase();
    return {true, 0};
}

NextQueue RunCourse::StepRamFlasher() {
    const RamFlasherRun::Next next = m_ramFlasher->Step();
    if (next == RamFlasherRun::Next::kMore) return {true, 0};
    const RamFlasherOutcome outcome = m_ramFlasher->Outcome();
    const bool silent = m_ramFlasher->SilentAfterGo();
    const std::string failure = m_ramFlasher->FailureText();
    const bool started = m_ramFlasher->Started();
    m_ramFlasher.reset();
    if (next == RamFlasherRun::Next::kFailed) {
        FailWith(FAILURE_OPERATION, RunReason::kNoAnswer,
                 silent
                     ? "Update Failed! The flashing program in the chip's RAM did not answer "
                       "(" +
                           failure +
                           "). Switch the PLC's power off and on, then run the "
                           "update again."
                     : "Update Failed! The flashing program in the chip's RAM: " + failure + ".");
        return {};
    }
    const std::string sectors = "sectors unchanged: " + std::to_string(outcome.sectorsUnchanged) +
                                " of " + std::to_string(outcome.sectors);
    m_run.facts.Update([&outcome, started](RunFacts& facts) {
        facts.verify = RunFacts::Verify::Passed;  // the whole-flash hash
        facts.unchanged = outcome.unchanged;
        facts.flashChanged = !outcome.unchanged;
        facts.started = started;
    });
    if (started) m_run.startCommand = "a reset by the flashing program";
    if (outcome.unchanged) {
        SucceedWith("Unchanged: the flash already holds " + m_run.imageFile +
                    "; nothing was erased or written (" + sectors + ").");
    } else if (started) {
        SucceedWith(
            "Update Succeed: the new firmware runs (started by a reset); no power cycle "
            "is needed. The whole flash was checked by its hash (" +
            sectors + ").");
    } else {
        SucceedWith(
            "Update Succeed,plase reset the power for PLC! The whole flash was checked by "
            "its hash (" +
            sectors + ").");
    }
    return {};
}
