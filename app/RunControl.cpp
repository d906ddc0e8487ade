// The front end's side of the session, on its own thread: the link opened and
// closed, a run started, and the statuses its worker posted turned into a
// restart, a speed switch or the run's end, each told through the events.
#include <mutex>

#include "app/UpdateSession.h"
#include "link/CommunicationObj.h"
#include "platform/PortAddress.h"
#include "protocol/UpdateStatus.h"

void UpdateSession::Initialize() {
    m_pComm = std::make_unique<CCommunicationObj>(!m_app.m_commSlow, &m_app.m_trace);
    m_linkWorker.ResetRetries();
    m_nLastSector = 10;
    ApplyModelSelection();
    std::lock_guard<std::mutex> guard(m_lock);
    m_nAttempt = 0;
    m_dispatcher.BeginIspEntry();
}

bool UpdateSession::OpenLink(const LinkSettings& link) {
    const bool waiting = m_linkWorker.PauseMode();
    bool opened = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_pComm) {
            m_pComm->SetRtsDtr(link.rtsDtr ? 1 : 0);
            opened = m_pComm->Open(platform::ResolvePort(link.port, link.device, m_app.m_strFolder),
                                   LineSettings{link.baud, 'N', 8, 1});
        }
        if (opened) {
            m_link = link;
            m_nLinkBaud = link.baud;
        }
    }
    m_bLinkOpen = opened;
    if (!opened)
        m_events.OnMessage(platform::ErrorMessage("Comm port open Error!"));
    else if (!m_app.m_bHandover && !waiting)
        m_events.OnMessage({"COMM port opend!", "OK", platform::MessageIcon::Information});
    std::lock_guard<std::mutex> guard(m_lock);
    m_linkWorker.RestartStepTimer();
    if (!waiting) m_linkWorker.TicksOn();
    return opened;
}

void UpdateSession::CloseLink() {
    if (!m_linkWorker.PauseMode()) TicksOff();
    if (!m_bLinkOpen) return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_pComm) m_pComm->Close();
    }
    m_bLinkOpen = false;
}

void UpdateSession::SwitchLinkBaud(int baud) {
    // Compared with the speed the link runs at, which a hand-over may have
    // set apart from the configured one.
    if (!m_linkWorker.PauseMode() || baud == m_nLinkBaud) return;
    LinkSettings link = m_link;
    link.baud = baud;
    CloseLink();
    OpenLink(link);
    m_events.OnLinkReopened(baud);
}

bool UpdateSession::StartRun(const RunOptions& options) {
    m_runResult = {};
    m_runOptions = options;
    m_operation = options.operation;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bResetMode = options.reset;
        m_nAttempt = 0;
        m_linkWorker.ClearReplyCounts();
    }
    if (!options.reset) {
        const RunResult refused = ChooseRunImage();
        if (refused.Ended()) {
            m_runResult = refused;
            m_events.OnFinished(m_runResult);
            return false;
        }
    }
    BeginRun();
    return true;
}

void UpdateSession::BeginRun() {
    PrepareRun(m_runOptions.station);
    m_events.OnRunBegun(m_bResetMode);
    EnterIsp();
}

void UpdateSession::EnterIsp() {
    IspEntryOptions options;
    options.station = m_runStation;
    options.ispCommand = m_runOptions.ispCommand;
    options.keepProgramData = m_runOptions.keepData;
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
            if (m_app.m_bpsGoto > 0) SwitchLinkBaud(static_cast<int>(m_app.m_bpsGoto));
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
    std::unique_lock<std::mutex> guard(m_lock, std::try_to_lock);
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
    if (ending.result.Succeeded()) m_app.m_bUpdateSucceeded = 1;
    m_runResult = ending.result;
    m_runResult.facts = m_app.m_runFacts.Get();
    m_events.OnFinished(m_runResult);
}
