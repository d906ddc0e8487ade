// The front end's side of the session, on its own thread: the link opened and
// closed, a run started, and the statuses its worker posted turned into a
// restart, a speed switch or the run's end, each told through the events.
#include <mutex>

#include "app/UpdateSession.h"
#include "link/CommunicationObj.h"
#include "protocol/UpdateStatus.h"

void UpdateSession::Initialize() {
    m_link.comm = std::make_unique<CCommunicationObj>(m_app.m_commSlow ? 0 : 1, &m_app.m_trace,
                                                      m_app.m_strFolder);
    m_linkWorker.SetLink(m_link.comm.get());
    m_linkWorker.ResetRetries();
    m_chip.lastSector = 10;
    ApplyModelSelection();
    std::lock_guard<std::mutex> guard(Lock());
    m_run.attempt = 0;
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
            m_link.comm->SetDevicePathOverride(link.device);
            m_link.comm->SetRtsDtr(link.rtsDtr ? 1 : 0);
            opened = m_link.comm->Open(link.port, link.baud, 'N', 8, 1) != 0;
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
    m_run.result = {};
    m_run.request = request;
    m_run.operation = request.operation;
    {
        std::lock_guard<std::mutex> guard(Lock());
        m_run.resetMode = request.reset;
        m_run.attempt = 0;
        m_linkWorker.ClearReplyCounts();
    }
    if (!request.reset) {
        const RunResult refused = ChooseRunImage();
        if (refused.Ended()) {
            m_run.result = refused;
            m_events.OnFinished(m_run.result);
            return false;
        }
    }
    BeginRun();
    return true;
}

void UpdateSession::BeginRun() {
    PrepareRun();
    m_events.OnRunBegun(m_run.resetMode);
    EnterIsp();
}

void UpdateSession::EnterIsp() {
    IspEntryOptions options;
    options.station = m_run.station;
    options.ispCommand = m_run.request.ispCommand;
    options.keepProgramData = m_run.request.keepData;
    platform::UserMessage error;
    bool askPowerCycle = false;
    BuildEntry(options, error, askPowerCycle);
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
            if (m_run.request.bpsGoto > 0) SwitchLinkBaud(static_cast<int>(m_run.request.bpsGoto));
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
    // is posted again and taken once the worker is idle.
    std::unique_lock<std::mutex> guard(Lock(), std::try_to_lock);
    if (!guard.owns_lock()) {
        m_status.PostStatus(code, value);
        return;
    }
    if (code == STATUS_RESTART) {
        guard.unlock();
        BeginRun();
        return;
    }
    const RunEnding ending = EndRun(code, value);
    guard.unlock();
    for (const platform::UserMessage& message : ending.messages) m_events.OnMessage(message);
    if (ending.result.Succeeded()) m_run.anySucceeded = true;
    m_run.result = ending.result;
    m_run.result.facts = RunFactsNow();
    m_events.OnFinished(m_run.result);
}
