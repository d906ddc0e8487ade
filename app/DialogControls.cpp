// The main dialog's controls: reading and writing the bound fields, the
// Address validation, the port opening and closing and the enabling rules.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/UpdateDlg.h"
#include "link/CommunicationObj.h"

namespace {

// The Address entry as an integer from 0 to 255, or -1 when it is not one.
int ParseAddress(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i < text.size() && text[i] == '+') ++i;
    const std::size_t digits = i;
    long value = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        value = value * 10 + (text[i] - '0');
        if (value > 255) return -1;
        ++i;
    }
    if (i == digits) return -1;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    return i == text.size() ? static_cast<int>(value) : -1;
}

}  // namespace

bool CUpdateDlg::UpdateData() {
    m_bIspCommand = m_view.GetCheck(IDC_ISP_COMMAND);
    const int address = ParseAddress(m_view.GetControlText(IDC_ADDRESS));
    if (address < 0) {
        m_view.ShowMessage("Please enter an integer between 0 and 255.",
                           platform::kApplicationTitle, platform::MessageIcon::Error);
        return false;
    }
    if (address == 0) {
        m_view.ShowMessage("Please enter an integer between 1 and 255.",
                           platform::kApplicationTitle, platform::MessageIcon::Error);
        return false;
    }
    m_station = static_cast<std::uint8_t>(address);
    SetStepText(m_view.GetControlText(IDC_STEP));
    m_bRtsDtr = m_view.GetCheck(IDC_RTS_DTR);
    m_bKeepData = m_view.GetCheck(IDC_KEEP_DATA);
    return true;
}

void CUpdateDlg::ApplyRunOptions(const RunOptions& options) {
    if (!options.device.empty()) m_strDeviceOverride = options.device;
    m_operation = options.operation;
    if (options.port > 0) SelectPort(options.port);
    if (options.station > 0) m_view.SetControlText(IDC_ADDRESS, std::to_string(options.station));
    if (options.keepData >= 0) m_view.SetCheck(IDC_KEEP_DATA, options.keepData == 1);
    if (options.ispCommand >= 0) m_view.SetCheck(IDC_ISP_COMMAND, options.ispCommand == 1);
}

void CUpdateDlg::SelectPort(int port) {
    const std::string wanted = std::to_string(port);
    for (int i = 0; i < m_view.GetListCount(IDC_PORT); ++i) {
        if (m_view.GetListItemText(IDC_PORT, i) == wanted) {
            m_view.SetListSelection(IDC_PORT, i);
            return;
        }
    }
    // Not among the ports the system lists: tried anyway, the open says
    // whether it exists.
    m_view.AddListItem(IDC_PORT, wanted);
    m_view.SetListSelection(IDC_PORT, m_view.GetListCount(IDC_PORT) - 1);
}

void CUpdateDlg::WriteControls() {
    m_view.SetCheck(IDC_ISP_COMMAND, m_bIspCommand);
    m_view.SetControlText(IDC_ADDRESS, std::to_string(m_station));
    m_view.SetControlText(IDC_STEP, GetStepText());
    m_view.SetCheck(IDC_RTS_DTR, m_bRtsDtr);
    m_view.SetCheck(IDC_KEEP_DATA, m_bKeepData);
}

std::string CUpdateDlg::GetStepText() const {
    std::lock_guard<std::mutex> guard(m_stepLock);
    return m_strStep;
}

void CUpdateDlg::SetStepText(const std::string& text) {
    std::lock_guard<std::mutex> guard(m_stepLock);
    m_strStep = text;
}

void CUpdateDlg::RefreshResetButton() {
    const bool shown = m_app.m_reset != 0;
    m_view.EnableControl(IDC_RESET, m_bPortOpen && !m_bEntryPhase && shown);
    m_view.ShowControl(IDC_RESET, shown);
}

void CUpdateDlg::RefreshPortEnabling() {
    const bool closed = !m_bPortOpen;
    m_view.EnableControl(IDC_OPEN, closed);
    m_view.EnableControl(IDC_RTS_DTR, closed);
    m_view.EnableControl(IDC_KEEP_DATA, closed);
    m_view.EnableControl(IDC_PORT, closed);
    m_view.EnableControl(IDC_CLOSE, m_bPortOpen);
    m_view.EnableControl(IDC_START, m_bPortOpen);
    m_view.EnableControl(IDC_ADDRESS, m_bIspCommand && closed);
    m_view.EnableControl(IDC_BPS, closed && m_app.m_modifyBps != 0);
    RefreshResetButton();
}

void CUpdateDlg::OpenPort(int requestedBaud) {
    UpdateData();
    const int sel = m_view.GetListSelection(IDC_PORT);
    // The port list's text, at most 50 characters, as a decimal number; no
    // selection reads as port 0, which the link cannot open.
    std::string text = sel >= 0 ? m_view.GetListItemText(IDC_PORT, sel) : std::string();
    if (text.size() > 50) text.resize(50);
    m_nPort = std::atoi(text.c_str());
    // A device given by path needs no listed port, but the link wants a number.
    if (!m_strDeviceOverride.empty() && m_nPort <= 0) m_nPort = 1;

    int baud = 0;
    if (m_session.m_linkWorker.PauseMode() && requestedBaud > 0) {
        baud = requestedBaud;
    } else {
        baud = m_app.m_bps;
        if (m_app.m_modifyBps) baud = GetBaud();
        if (m_app.m_bHandover) baud = static_cast<int>(m_app.m_nHandoverBaud);
    }

    int opened = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_pComm) {
            m_pComm->SetDevicePathOverride(m_strDeviceOverride);
            m_pComm->SetRtsDtr(m_bRtsDtr ? 1 : 0);
            opened = m_pComm->Open(m_nPort, baud, 'N', 8, 1);
            if (opened) m_session.m_nLinkBaud = baud;
        }
    }
    if (opened) {
        m_bPortOpen = true;
        m_view.SetOpenPort(m_nPort);
        if (!m_app.m_bHandover && !m_session.m_linkWorker.PauseMode())
            m_view.ShowMessage("COMM port opend!", "OK", platform::MessageIcon::Information);
    } else {
        m_view.ShowMessage("Comm port open Error!", "ERR", platform::MessageIcon::Error);
        m_bPortOpen = false;
    }
    RefreshPortEnabling();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_session.m_linkWorker.RestartStepTimer();
        if (!m_session.m_linkWorker.PauseMode()) m_session.m_linkWorker.TicksOn();
    }
    WriteControls();
}

void CUpdateDlg::ClosePort() {
    if (!m_session.m_linkWorker.PauseMode()) TicksOff();
    if (!m_bPortOpen) return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_pComm) m_pComm->Close();
    }
    m_bPortOpen = false;
    m_view.SetOpenPort(0);
    RefreshPortEnabling();
    WriteControls();
}

int CUpdateDlg::GetBaud() {
    UpdateData();
    const int sel = m_view.GetListSelection(IDC_BPS);
    if (sel < 0) return 9600;
    return std::atoi(m_view.GetListItemText(IDC_BPS, sel).c_str());
}

void CUpdateDlg::SwitchBaud(int baud) {
    if (!m_session.m_linkWorker.PauseMode() || baud == GetBaud()) return;
    const std::string wanted = std::to_string(baud);
    for (int i = 0; i < m_view.GetListCount(IDC_BPS); ++i) {
        if (m_view.GetListItemText(IDC_BPS, i) == wanted) {
            m_view.SetListSelection(IDC_BPS, i);
            break;
        }
    }
    ClosePort();
    OpenPort(baud);
}

void CUpdateDlg::EnableRunControls(bool enable) {
    m_view.EnableControl(IDC_START, enable);
    m_view.EnableControl(IDC_OPEN, enable && !m_bPortOpen);
    m_view.EnableControl(IDC_CLOSE, enable && m_bPortOpen);
    m_view.EnableControl(IDC_EXIT, enable);
    m_view.EnableControl(IDC_ADDRESS, m_bIspCommand && !m_bPortOpen && enable);
    RefreshResetButton();
    WriteControls();
}
