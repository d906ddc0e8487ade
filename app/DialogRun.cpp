// The dialog's side of a run: Start and Reset read the controls and hand the
// run to the session; its end is shown as the session judged it.
#include <mutex>

#include "app/UpdateDlg.h"
#include "protocol/UpdateStatus.h"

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
