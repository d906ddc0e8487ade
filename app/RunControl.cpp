// The front end's side of the session, on its own thread: the link opened and
// closed, a run started (its image checked, its state made new, its entry
// queue built), and the statuses its worker posted that are the session's own
// taken on the front end's thread: a speed switch, a restart or the run's end.
#include <mutex>
#include <string>

#include "app/UpdateSession.h"
#include "image/ImageCheck.h"
#include "link/CommunicationObj.h"
#include "platform/Files.h"
#include "platform/PortAddress.h"
#include "protocol/UpdateStatus.h"
#include "selection/LibraryQueries.h"

namespace {

// The entry the run's state asks for: its PLC's station, whether the
// firmware is asked into its bootloader, whether the program data is kept,
// and whether its model is asked before it is stopped (the image is chosen
// by it, or the running firmware's version decides), or only asked.
IspEntryOptions EntryOptionsOf(const RunState& run, bool imageByModel) {
    IspEntryOptions options;
    options.station = run.station;
    options.ispCommand = run.request.ispCommand;
    options.keepProgramData = run.request.keepData;
    options.modelOnly = run.request.operation.operation == RunOperation::CheckVersion;
    options.modelBeforeStop =
        imageByModel || options.modelOnly || run.request.operation.version >= 0;
    return options;
}

}  // namespace

void UpdateSession::Initialize() {
    m_link.comm = std::make_unique<CCommunicationObj>(!m_app.m_commSlow, &m_app.m_trace);
    m_linkWorker.SetLink(m_link.comm.get());
    m_linkWorker.ResetRetries();
    Chip().lastSector = 10;
    ApplyModelSelection();
    std::lock_guard<std::mutex> guard(Lock());
    Run().attempt = 0;
    m_dispatcher.BeginIspEntry();
}

bool UpdateSession::OpenLink(const RunOptions& request) {
    return OpenLinkAt(request.link, request.handover);
}

bool UpdateSession::OpenLinkAt(const LinkSettings& link, bool quiet) {
    const bool waiting = m_linkWorker.PauseMode();
    bool opened = false;
    {
        std::lock_guard<std::mutex> guard(Lock());
        if (m_link.comm) {
            m_link.comm->SetRtsDtr(link.rtsDtr ? 1 : 0);
            opened =
                m_link.comm->Open(platform::ResolvePort(link.port, link.device, m_app.m_strFolder),
                                  LineSettings{link.baud, 'N', 8, 1});
        }
        if (opened) {
            m_link.settings = link;
            m_link.baud = link.baud;
        }
    }
    m_link.open = opened;
    if (!opened)
        m_events.OnMessage(platform::ErrorMessage("Comm port open Error!"));
    else if (!quiet && !waiting)
        m_events.OnMessage({"COMM port opend!", "OK", platform::MessageIcon::Information});
    std::lock_guard<std::mutex> guard(Lock());
    m_linkWorker.RestartStepTimer();
    if (!waiting) m_linkWorker.TicksOn();
    return opened;
}

void UpdateSession::CloseLink() {
    if (!m_linkWorker.PauseMode()) TicksOff();
    if (!m_link.open) return;
    {
        std::lock_guard<std::mutex> guard(Lock());
        if (m_link.comm) m_link.comm->Close();
    }
    m_link.open = false;
}

void UpdateSession::SwitchLinkBaud(int baud) {
    // Compared with the speed the link runs at, which a hand-over may have
    // set apart from the configured one.
    if (!m_linkWorker.PauseMode() || baud == m_link.baud) return;
    LinkSettings link = m_link.settings;
    link.baud = baud;
    CloseLink();
    OpenLinkAt(link, true);
    m_events.OnLinkReopened(baud);
}

bool UpdateSession::StartRun(const RunOptions& request) {
    Run().result = {};
    Run().request = request;
    Run().operation = request.operation;
    {
        std::lock_guard<std::mutex> guard(Lock());
        m_teller.BeginRun();
        Run().resetMode = request.reset;
        Run().attempt = 0;
        m_linkWorker.ClearReplyCounts();
    }
    if (!request.reset && !RunImageUsable()) return false;
    BeginRun();
    return true;
}

bool UpdateSession::CheckImageBeforeLink(const RunOptions& request) {
    Run().result = {};
    Run().request = request;
    Run().operation = request.operation;
    return request.reset || RunImageUsable();
}

bool UpdateSession::RunImageUsable() {
    const RunResult refused = ChooseRunImage();
    if (!refused.Ended()) return true;
    Run().result = refused;
    Run().result.facts = RunFactsNow();
    m_events.OnFinished(Run().result);
    return false;
}

void UpdateSession::BeginRun() {
    PrepareRun();
    m_events.OnRunBegun(Run().resetMode);
    EnterIsp();
}

void UpdateSession::EnterIsp() {
    platform::UserMessage error;
    bool askPowerCycle = false;
    BuildEntry(EntryOptionsOf(Run(), m_course.ImageChosenByModel()), error, askPowerCycle);
    if (!error.empty()) m_events.OnMessage(error);
    // The worker sends nothing until the user has power-cycled the PLC.
    if (askPowerCycle)
        m_events.OnMessage({"Please power off PLC first,and then power on again!",
                            platform::kApplicationTitle, platform::MessageIcon::Error});
    StartWorker();
}

void UpdateSession::TakeStatus(int code, long value) {
    switch (code) {
        case STATUS_SWITCH_BAUD:
            if (Run().request.bpsGoto > 0) SwitchLinkBaud(static_cast<int>(Run().request.bpsGoto));
            break;
        case STATUS_RESTART:
        case STATUS_FAILED:
        case STATUS_SUCCEEDED:
            RestartOrEnd(code, value);
            break;
        default:
            break;
    }
}

void UpdateSession::RestartOrEnd(int code, long value) {
    TicksOff();
    // The worker may be inside a tick: never block on it here; the status
    // is taken again from the front end's queue once the worker is idle.
    std::unique_lock<std::mutex> guard(Lock(), std::try_to_lock);
    if (!guard.owns_lock()) {
        m_teller.OnFrontEnd([this, code, value] { RestartOrEnd(code, value); });
        return;
    }
    if (code == STATUS_RESTART) {
        guard.unlock();
        BeginRun();
        return;
    }
    const RunEnding ending = EndRun(code, value);
    // The bar's end goes before the message that ends the run.
    const RunProgressUpdate last = m_teller.Finish(ending.result.Succeeded(), Run().phase);
    guard.unlock();
    m_events.OnProgress(last);
    for (const platform::UserMessage& message : ending.messages) m_events.OnMessage(message);
    if (ending.result.Succeeded()) Run().anySucceeded = true;
    Run().result = ending.result;
    Run().result.facts = RunFactsNow();
    m_events.OnFinished(Run().result);
}

RunFacts UpdateSession::RunFactsNow() const {
    RunFacts facts = Run().facts.Get();
    facts.imageFile = Run().imageFile;
    return facts;
}

RunResult UpdateSession::ChooseRunImage() {
    Run().facts.Clear();
    Run().expectedImageBytes = 0;
    // A fixed or handed-over image stands for the whole run; one chosen by
    // model is chosen again from this PLC.
    Run().imageFile = m_course.OperationNeedsImage() ? Run().request.imageFile : std::string();
    if (m_course.ImageChosenByModel()) return CheckModelLibraries();
    if (Run().imageFile.empty()) return {};

    const std::string path = m_app.ImageFilePath(Run().imageFile);
    std::string text;
    RunReason reason = RunReason::kNoImage;
    if (!platform::PathExists(path)) {
        text = "The file: " + Run().imageFile + " does not exist!";
    } else if (const ImageFileCheck check = CheckImageFile(path); !check.ok) {
        text = check.message;
        if (check.loaded) reason = RunReason::kImageRefused;
    } else {
        const ImageApproval approval = ApproveImage(path, check.digest, Run().request.approval,
                                                    "Nothing was sent to the PLC.");
        RecordImageRead(Run().facts, check.digest, approval.signer);
        text = approval.refusal;
        reason = RunReason::kImageRefused;
        if (approval.Approved()) Run().expectedImageBytes = check.endAddress;
    }
    if (text.empty()) return {};
    // Found before the PLC is stopped: it keeps running its program.
    Trace(("image not usable, nothing sent to the PLC: " + text).c_str());
    TicksOff();  // the run has ended as a failed run ends
    return {reason, text, {}};
}

RunResult UpdateSession::CheckModelLibraries() {
    // ZANUpdate names every model's image; CodeBook is asked only for a PLC
    // that sends its model as a code, which is known once the model is read.
    const std::string library = selection::LibraryPath(m_app.m_strFolder, "ZANUpdate.dll");
    if (platform::PathExists(library)) return {};
    Trace(("model library: " + library + " is missing, nothing sent to the PLC\r\n").c_str());
    TicksOff();  // the run has ended as a failed run ends
    return {
        RunReason::kNoImage,
        selection::ModelLibraryMessage(library + " is missing") + " Nothing was sent to the PLC.",
        {}};
}

void UpdateSession::PrepareRun() {
    // The queue is rebuilt next: the worker must not act on it meanwhile.
    TicksOff();
    std::lock_guard<std::mutex> guard(Lock());
    Run().active = true;
    Run().programming = false;
    Run().noModelImage = false;
    Run().keptRunning = false;
    Run().failureText.clear();
    Run().imageRefused = false;
    Run().doneText.clear();
    Run().startCommand.clear();
    Run().messages.clear();
    Run().station = Run().request.station;
    Run().phase = RunPhase::kNone;
    Run().writingSeen = false;
    Run().progress.Reset();
    Run().entryPhase = true;
    m_course.NewRun();
    LinkWorkerSettings settings = m_course.WorkerSettings();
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
    if (Run().resetMode) {
        total = BuildResetEntry(m_queue, options, error);
    } else if (m_app.m_old18) {
        total = BuildPlainEntry(m_queue, options, error);
    } else if (Run().attempt >= 1) {
        total = BuildRepeatEntry(m_queue, options, error);
        askPowerCycle = true;
    } else {
        total = BuildFirstEntry(m_queue, options, error);
    }
    if (total >= 0) m_dispatcher.SetProgressTotal(total);
    m_course.NotePhase();
}
