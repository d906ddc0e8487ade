// The session's life and a run's bounds (the image checked at Start, the
// state of a new run, the ISP entry queue, the judgement of how the run
// ended), and what the link worker asks of the run on its thread, with the
// lock held: the next phase when a queue runs dry, a step given up, the
// image chosen by model, the CPU identified.
#include "app/UpdateSession.h"

#include <algorithm>
#include <string>

#include "image/ImageCheck.h"
#include "link/CommunicationObj.h"
#include "platform/Files.h"
#include "protocol/UpdateStatus.h"
#include "selection/LibraryQueries.h"

namespace {

// What the worker is given of a run's request.
LinkWorkerSettings WorkerSettingsOf(const RunOptions& request) {
    LinkWorkerSettings settings;
    settings.stepTimeoutMs = request.stepTimeoutMs;
    settings.retryLimit = request.retryLimit;
    settings.sendAhead = request.sendAhead;
    settings.switchBaudOnPause = request.bpsGoto > 0;
    return settings;
}

}  // namespace

UpdateSession::UpdateSession(const CUpdateApp& app, IRunStatusSink& status, IRunEvents& events,
                             const platform::IClock& clock)
    : m_app(app), m_status(status), m_events(events), m_clock(clock) {
    m_chip.modelIndex = app.m_nModelIndex;
    // Until a front end starts a run, the worker works as the configuration says.
    m_run.request = RunOptionsFromConfig(app);
    m_linkWorker.Configure(WorkerSettingsOf(m_run.request));
}

UpdateSession::~UpdateSession() {
    ShutdownWorker();
    std::lock_guard<std::mutex> guard(Lock());
    EmptyRunLists();
    m_linkWorker.SetLink(nullptr);
    m_link.comm.reset();
}

RunFacts UpdateSession::RunFactsNow() const {
    RunFacts facts = m_run.facts.Get();
    facts.imageFile = m_run.imageFile;
    return facts;
}

bool UpdateSession::OperationNeedsImage() const {
    return m_run.operation.operation == RunOperation::Update ||
           m_run.operation.operation == RunOperation::VerifyOnly;
}

RunResult UpdateSession::ChooseRunImage() {
    m_run.facts.Clear();
    m_run.expectedImageBytes = 0;
    // A fixed or handed-over image stands for the whole run; one chosen by
    // model is chosen again from this PLC.
    m_run.imageFile = OperationNeedsImage() ? m_run.request.imageFile : std::string();
    if (m_run.imageFile.empty()) return {};

    const std::string path = m_app.ImageFilePath(m_run.imageFile);
    std::string text;
    RunReason reason = RunReason::kNoImage;
    if (!platform::PathExists(path)) {
        text = "The file: " + m_run.imageFile + " does not exist!";
    } else if (const ImageFileCheck check = CheckImageFile(path); !check.ok) {
        text = check.message;
        if (check.loaded) reason = RunReason::kImageRefused;
    } else {
        m_run.expectedImageBytes = check.endAddress;
    }
    if (text.empty()) return {};
    // Found before the PLC is stopped: it keeps running its program.
    Trace(("image not usable, nothing sent to the PLC: " + text).c_str());
    TicksOff();  // the run has ended as a failed run ends
    return {reason, text, {}};
}

void UpdateSession::PrepareRun() {
    // The queue is rebuilt next: the worker must not act on it meanwhile.
    TicksOff();
    std::lock_guard<std::mutex> guard(Lock());
    m_run.active = true;
    m_run.programming = false;
    m_run.noModelImage = false;
    m_run.failureText.clear();
    m_run.doneText.clear();
    m_run.startCommand.clear();
    m_run.messages.clear();
    m_run.station = m_run.request.station;
    m_run.phase = RunPhase::kNone;
    m_run.writingSeen = false;
    m_run.progress.Reset();
    m_run.entryPhase = true;
    m_inspection.Reset();
    LinkWorkerSettings settings = WorkerSettingsOf(m_run.request);
    settings.stepTimeoutMs = kPhaseStepTimeoutMs;
    m_linkWorker.ResetForRun();
    m_linkWorker.Configure(settings);
}

void UpdateSession::BuildEntry(const IspEntryOptions& options, platform::UserMessage& error,
                               bool& askPowerCycle) {
    askPowerCycle = false;
    {
        std::lock_guard<std::mutex> guard(Lock());
        EmptyRunLists();
        m_dispatcher.BeginIspEntry();
    }
    std::lock_guard<std::mutex> guard(Lock());
    int total = -1;
    if (m_run.resetMode) {
        total = BuildResetEntry(m_queue, options, error);
    } else if (m_app.m_old18) {
        total = BuildPlainEntry(m_queue, options, error);
    } else if (m_run.attempt >= 1) {
        total = BuildRepeatEntry(m_queue, options, error);
        askPowerCycle = true;
    } else {
        total = BuildFirstEntry(m_queue, options, error);
    }
    if (total >= 0) m_dispatcher.SetProgressTotal(total);
    NotePhase();
}

RunStage UpdateSession::StageReachedNow() const {
    RunPoint point;
    point.attempt = m_run.attempt;
    point.programming = m_run.programming;
    point.entryPhase = m_run.entryPhase;
    point.resetMode = m_run.resetMode;
    point.station = m_run.station;
    return StageReached(point, m_exchangeLog);
}

RunStage UpdateSession::CancelRun() {
    TicksOff();
    std::lock_guard<std::mutex> guard(Lock());
    const RunStage stage = m_run.active ? StageReachedNow() : RunStage::kNotTouched;
    // The tick that was running when the ticks went off may have started the
    // next phase and turned them on again: off once more, under the lock.
    TicksOff();
    EmptyRunLists();
    m_linkWorker.ResetForRun();
    m_run.active = false;
    m_run.programming = false;
    m_run.entryPhase = false;
    return stage;
}

void UpdateSession::EmptyQueues() {
    m_queue.clear();
    m_exchangeLog.clear();
}

void UpdateSession::EmptyRunLists() {
    EmptyQueues();
    m_image.Clear();
    m_dispatcher.ClearResendList();
}

// ---- What the link worker asks (worker thread, lock held) ----

void UpdateSession::PostStepStatus(int code, long value) {
    NotePhase();
    PostStatus(code, value);
}

void UpdateSession::PostStatus(int code, long value) {
    if (code == STATUS_PROGRESS && !m_run.progress.Pass(value, m_clock.Now())) return;
    m_status.PostStatus(code, value);
}

void UpdateSession::EndRunWithFailure(int reason) {
    TicksOff();
    m_status.PostStatus(STATUS_FAILED, reason);
}

void UpdateSession::Trace(const char* text) { m_app.Trace(text); }

void UpdateSession::TraceRawData(const std::uint8_t* data, int length) {
    m_app.TraceHex("\xD4\xAD\xCA\xBC\xCA\xFD\xBE\xDD",  // "原始数据" (GBK)
                   data, length);
}
