// The main dialog: construction, initialisation, buttons, timers, and the
// run's progress and Step stage as the session tells them. Start and Reset
// read the controls and hand the run to the session; its end is shown as the
// session judged it.
#include "app/UpdateDlg.h"

#include <cstdio>
#include <mutex>

#include "app/LinkSpeeds.h"
#include "link/CommunicationObj.h"
#include "link/PortList.h"

CUpdateDlg::CUpdateDlg(CUpdateApp& app, IUpdateView& view, const platform::IClock& clock)
    : m_app(app), m_view(view), m_clock(clock), m_session(app, view, m_events, clock) {
    m_ports.fill(-1);
}

CUpdateDlg::~CUpdateDlg() {
    // The port is closed while the window still shows it; the session then
    // empties its lists and deletes the link.
    ShutdownWorker();
    ClosePort();
}

bool CUpdateDlg::OnInitDialog() {
    m_session.Initialize();

    m_view.ClearList(IDC_BPS);
    int speedSel = 0;
    for (int i = 0; i < static_cast<int>(kLinkSpeeds.size()); ++i) {
        m_view.AddListItem(IDC_BPS, std::to_string(kLinkSpeeds[i]));
        if (m_app.m_bps == kLinkSpeeds[i]) speedSel = i;
    }
    m_view.SetListSelection(IDC_BPS, speedSel);

    m_bRtsDtr = m_app.m_rtsDtr != 0;

    const bool closed = !m_session.IsLinkOpen();
    m_view.EnableControl(IDC_OPEN, closed);
    m_view.EnableControl(IDC_CLOSE, m_session.IsLinkOpen());
    m_view.EnableControl(IDC_START, m_session.IsLinkOpen());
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

    ShowIdleBar(0);

    m_view.ClearList(IDC_MODEL);
    int modelSel = -1;
    int listed = 0;
    for (int i = 0; i < CModelTable::kRows; ++i) {
        const CModelRow& row = m_session.Chip().table.Row(i);
        if (!CModelTable::IsListed(row)) continue;
        m_view.AddListItem(IDC_MODEL, row.text);
        if (modelSel < 0 && row.lastSector == m_session.Chip().lastSector) modelSel = listed;
        ++listed;
    }
    m_view.SetListSelection(IDC_MODEL, modelSel >= 0 ? modelSel : 0);

    if (m_app.m_bHandover) m_view.StartTimer(TIMER_AUTO_OPEN, 100);
    WriteControls();
    return true;
}

void CUpdateDlg::OnButtonOpen() { OpenPort(); }

void CUpdateDlg::OnButtonClose() {
    m_session.Worker().SetPauseMode(false);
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
            OpenPort();
            if (m_session.IsLinkOpen()) m_view.StartTimer(TIMER_AUTO_START, 100);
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

void CUpdateDlg::CDialogEvents::OnProgress(const RunProgressUpdate& progress) {
    if (progress.stepValue < 0) return;  // the whole run's share is the command line's
    m_dlg.UpdateData();
    m_dlg.ShowProgress(progress.stepValue);
    m_dlg.WriteControls();
}

void CUpdateDlg::CDialogEvents::OnStep(RunStep step) {
    m_dlg.UpdateData();
    switch (step) {
        case RunStep::kUpdate:
            m_dlg.SetStepText("Update......");
            break;
        case RunStep::kIspWait:
            m_dlg.SetStepText("Isp Wait......");
            // The wait's own countdown starts at 0. Resetting the bar with the
            // Step text keeps the entry steps' progress from showing beside
            // "Isp Wait......" until the worker's first pause tick arrives.
            m_dlg.ShowProgress(0);
            break;
        case RunStep::kSynchronize:
            m_dlg.SetStepText("Synchronize");
            break;
    }
    m_dlg.WriteControls();
}

void CUpdateDlg::OnButtonStart() {
    const RunOptions options = ReadControlsForRun(false);
    RefreshResetButton();
    m_session.StartRun(options);
}

void CUpdateDlg::OnButtonReset() { m_session.StartRun(ReadControlsForRun(true)); }

void CUpdateDlg::ShowRunEnd(const RunResult& result) {
    if (result.Succeeded()) {
        // The Step shows the run's end, not the stage it was last in.
        SetStepText("Succeed");
        m_view.SetControlText(IDC_STEP, GetStepText());
        ShowIdleBar(100);
    } else {
        ShowRunFailed();
    }
    const platform::UserMessage box = EndingMessage(result);
    if (!box.empty()) m_view.ShowUserMessage(box);
    EnableRunControls(true);
    if (result.Succeeded() && m_app.m_bHandover) m_view.StartTimer(TIMER_AUTO_QUIT, 100);
}

// ---- What the run tells the dialog ----

void CUpdateDlg::CDialogEvents::OnRunBegun(bool resetMode) {
    m_dlg.SetStepText(resetMode ? "Reset" : "Synchronize");
    m_dlg.m_view.SetControlText(IDC_STEP, m_dlg.GetStepText());
    m_dlg.ShowProgress(0);
    m_dlg.EnableRunControls(false);
}

void CUpdateDlg::CDialogEvents::OnMessage(const platform::UserMessage& message) {
    m_dlg.m_view.ShowUserMessage(message);
}

void CUpdateDlg::CDialogEvents::OnLinkReopened(int baud) {
    const std::string wanted = std::to_string(baud);
    for (int i = 0; i < m_dlg.m_view.GetListCount(IDC_BPS); ++i) {
        if (m_dlg.m_view.GetListItemText(IDC_BPS, i) == wanted) {
            m_dlg.m_view.SetListSelection(IDC_BPS, i);
            break;
        }
    }
    m_dlg.ShowPortState();
}

void CUpdateDlg::CDialogEvents::OnFinished(const RunResult& result) { m_dlg.ShowRunEnd(result); }
