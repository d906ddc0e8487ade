// The main dialog: construction, initialisation, buttons, timers and the
// status messages posted by the link worker. Start and Reset read the
// controls and hand the run to the session; its end is shown as the session
// judged it.
#include "app/UpdateDlg.h"

#include <cstdio>
#include <mutex>

#include "link/CommunicationObj.h"
#include "link/PortList.h"
#include "protocol/UpdateStatus.h"

namespace {
const char* const kSpeeds[] = {"9600", "19200", "38400", "57600", "115200"};
}  // namespace

CUpdateDlg::CUpdateDlg(CUpdateApp& app, IUpdateView& view, const platform::IClock& clock)
    : m_app(app), m_view(view), m_clock(clock), m_session(app, view, clock) {
    m_ports.fill(-1);
}

CUpdateDlg::~CUpdateDlg() {
    // The port is closed while the window still shows it; the session then
    // empties its lists and deletes the link.
    ShutdownWorker();
    ClosePort();
}

bool CUpdateDlg::OnInitDialog() {
    m_session.CreateLink();

    m_view.ClearList(IDC_BPS);
    int speedSel = 0;
    for (int i = 0; i < static_cast<int>(std::size(kSpeeds)); ++i) {
        m_view.AddListItem(IDC_BPS, kSpeeds[i]);
        if (std::to_string(m_app.m_bps) == kSpeeds[i]) speedSel = i;
    }
    m_view.SetListSelection(IDC_BPS, speedSel);

    m_bRtsDtr = m_app.m_rtsDtr != 0;

    const bool closed = !m_bPortOpen;
    m_view.EnableControl(IDC_OPEN, closed);
    m_view.EnableControl(IDC_CLOSE, m_bPortOpen);
    m_view.EnableControl(IDC_START, m_bPortOpen);
    m_view.EnableControl(IDC_ADDRESS, m_bIspCommand);
    m_view.EnableControl(IDC_RTS_DTR, closed);
    RefreshResetButton();
    m_view.EnableControl(IDC_BPS, closed && m_app.m_modifyBps != 0);
    // The "ISP Command" box and the model list exist but are not offered.
    m_view.ShowControl(IDC_ISP_COMMAND, false);
    m_view.EnableControl(IDC_ISP_COMMAND, false);
    m_view.ShowControl(IDC_MODEL, false);
    m_view.EnableControl(IDC_MODEL, false);

    EnumeratePorts(m_ports.data(), m_app.m_strFolder);
    m_view.ClearList(IDC_PORT);
    int handoverIndex = -1;
    int count = 0;
    for (int n : m_ports) {
        if (n <= 0) continue;
        m_view.AddListItem(IDC_PORT, std::to_string(n));
        if (n == m_app.m_nHandoverPort) handoverIndex = count;
        ++count;
    }
    if (m_app.m_bHandover)
        m_view.SetListSelection(IDC_PORT, handoverIndex);
    else
        m_view.SetListSelection(IDC_PORT, count > 0 ? 0 : -1);

    m_nLastSector = 10;
    ApplyModelSelection();
    ShowIdleBar(0);

    m_view.ClearList(IDC_MODEL);
    int modelSel = -1;
    int listed = 0;
    for (int i = 0; i < CModelTable::kRows; ++i) {
        const CModelRow& row = m_modelTable.Row(i);
        if (!CModelTable::IsListed(row)) continue;
        m_view.AddListItem(IDC_MODEL, row.text);
        if (modelSel < 0 && row.lastSector == m_nLastSector) modelSel = listed;
        ++listed;
    }
    m_view.SetListSelection(IDC_MODEL, modelSel >= 0 ? modelSel : 0);

    if (m_app.m_bHandover) m_view.StartTimer(TIMER_AUTO_OPEN, 100);

    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_nAttempt = 0;
        m_session.m_dispatcher.BeginIspEntry();
    }
    WriteControls();
    return true;
}

void CUpdateDlg::OnButtonOpen() { OpenPort(0); }

void CUpdateDlg::OnButtonClose() {
    m_session.m_linkWorker.SetPauseMode(false);
    ClosePort();
}

void CUpdateDlg::OnCheckIspCommand() {
    UpdateData();
    m_view.EnableControl(IDC_ADDRESS, m_bIspCommand);
}

void CUpdateDlg::OnSelchangeModel() { ApplyModelSelection(); }

void CUpdateDlg::OnTimer(int timerId) {
    switch (timerId) {
        case TIMER_AUTO_OPEN:
            m_view.StopTimer(TIMER_AUTO_OPEN);
            OpenPort(0);
            if (m_bPortOpen) m_view.StartTimer(TIMER_AUTO_START, 100);
            break;
        case TIMER_AUTO_START:
            m_view.StopTimer(TIMER_AUTO_START);
            OnButtonStart();
            break;
        case TIMER_AUTO_QUIT:
            m_view.StopTimer(TIMER_AUTO_QUIT);
            m_view.EndDialog(1);
            break;
        default:
            break;
    }
}

void CUpdateDlg::OnExit() { m_view.EndDialog(1); }

void CUpdateDlg::ShowProgress(long value) {
    m_view.SetProgress(static_cast<int>(value / 10000));
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %%", static_cast<double>(value) * 0.0001);
    m_view.SetControlText(IDC_PERCENT, text);
}

void CUpdateDlg::ShowIdleBar(int position) {
    m_view.SetProgress(position);
    m_view.SetControlText(IDC_PERCENT, "");
}

void CUpdateDlg::ShowRunFailed() {
    // A fifth Step text beside the run's four stages; the next run's start
    // replaces it.
    SetStepText("Failed");
    m_view.SetControlText(IDC_STEP, GetStepText());
    ShowIdleBar(0);
}

void CUpdateDlg::OnUpdateStatus(int code, long value) {
    UpdateData();
    switch (code) {
        case STATUS_PROGRESS:
            ShowProgress(value);
            break;
        case STATUS_STEP_UPDATE:
            SetStepText("Update......");
            break;
        case STATUS_STEP_WAIT:
            SetStepText(value != 0 ? "Isp Wait......" : "Synchronize");
            // The wait's own countdown starts at 0. Resetting the bar with the
            // Step text keeps the entry steps' progress from showing beside
            // "Isp Wait......" until the worker's first pause tick arrives.
            if (value != 0) ShowProgress(0);
            break;
        case STATUS_RESTART:
        case STATUS_FAILED:
        case STATUS_SUCCEEDED:
            HandleOutcome(code, value);
            break;
        case STATUS_SWITCH_BAUD:
            if (m_app.m_bpsGoto > 0) SwitchBaud(static_cast<int>(m_app.m_bpsGoto));
            break;
        default:
            break;
    }
    WriteControls();
}

void CUpdateDlg::ReadControlsForRun(bool resetMode) {
    m_runResult = {};
    UpdateData();
    std::lock_guard<std::mutex> guard(m_lock);
    m_bResetMode = resetMode;
    m_nAttempt = 0;
}

void CUpdateDlg::OnButtonStart() {
    ReadControlsForRun(false);
    RefreshResetButton();
    if (!ChooseRunImage()) return;
    BeginRun();
}

bool CUpdateDlg::ChooseRunImage() {
    const RunResult refused = m_session.ChooseRunImage();
    if (!refused.Ended()) return true;
    ShowRunFailed();
    m_runResult = refused;
    m_view.ShowMessage(refused.message, "ERR", platform::MessageIcon::Error);
    return false;
}

void CUpdateDlg::OnButtonReset() {
    ReadControlsForRun(true);
    BeginRun();
}

void CUpdateDlg::BeginRun() {
    m_session.PrepareRun(m_station);
    SetStepText(m_bResetMode ? "Reset" : "Synchronize");
    m_view.SetControlText(IDC_STEP, GetStepText());
    ShowProgress(0);
    EnterIsp();
    EnableRunControls(false);
}

void CUpdateDlg::EnterIsp() {
    IspEntryOptions options;
    options.station = m_session.m_runStation;
    options.ispCommand = m_bIspCommand;
    options.keepProgramData = m_bKeepData;
    platform::UserMessage error;
    bool askPowerCycle = false;
    m_session.BuildEntry(options, error, askPowerCycle);
    if (!error.empty()) m_view.ShowUserMessage(error);
    // The worker sends nothing until the user has power-cycled the PLC.
    if (askPowerCycle)
        m_view.ShowMessage("Please power off PLC first,and then power on again!",
                           platform::kApplicationTitle, platform::MessageIcon::Error);
    StartWorker();
}

void CUpdateDlg::HandleOutcome(int code, long value) {
    TicksOff();
    // The worker may be inside a tick, perhaps waiting for a message box that
    // this thread has to show: never block on it here; retry once it is idle.
    std::unique_lock<std::mutex> guard(m_lock, std::try_to_lock);
    if (!guard.owns_lock()) {
        m_view.PostStatus(code, value);
        return;
    }
    if (code == STATUS_RESTART) {
        guard.unlock();
        BeginRun();
        return;
    }
    const RunEnding ending = m_session.EndRun(code, value);
    guard.unlock();
    for (const platform::UserMessage& message : ending.messages) m_view.ShowUserMessage(message);
    const std::string& text = ending.result.message;
    if (!ending.result.Succeeded()) {
        ShowRunFailed();
        m_runResult = ending.result;
        if (!text.empty()) m_view.ShowMessage(text, "ERR", platform::MessageIcon::Error);
        EnableRunControls(true);
        return;
    }
    m_app.m_bUpdateSucceeded = 1;
    ShowIdleBar(100);
    m_runResult = ending.result;
    m_view.ShowMessage(text, "OK", platform::MessageIcon::None);
    EnableRunControls(true);
    if (m_app.m_bHandover) m_view.StartTimer(TIMER_AUTO_QUIT, 100);
}
