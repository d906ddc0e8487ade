// The main dialog's controls: reading and writing the bound fields, the
// Address validation, the run's request from the controls, the port opening
// and closing and the enabling rules.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/UpdateDlg.h"
#include "link/CommunicationObj.h"
#include "platform/PortAddress.h"
#include "platform/PortProbe.h"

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
    m_view.EnableControl(IDC_RESET, m_session.IsLinkOpen() && !m_session.Run().entryPhase && shown);
    m_view.ShowControl(IDC_RESET, shown);
}

void CUpdateDlg::RefreshPortEnabling() {
    const bool closed = !m_session.IsLinkOpen();
    m_view.EnableControl(IDC_OPEN, closed);
    m_view.EnableControl(IDC_RTS_DTR, closed);
    m_view.EnableControl(IDC_KEEP_DATA, closed);
    m_view.EnableControl(IDC_PORT, closed);
    m_view.EnableControl(IDC_CLOSE, m_session.IsLinkOpen());
    m_view.EnableControl(IDC_START, m_session.IsLinkOpen());
    m_view.EnableControl(IDC_ADDRESS, m_bIspCommand && closed);
    m_view.EnableControl(IDC_BPS, closed && m_app.m_modifyBps != 0);
    RefreshResetButton();
}

void CUpdateDlg::OpenPort() {
    RunOptions request = ReadControlsForRun(false);
    const int sel = m_view.GetListSelection(IDC_PORT);
    // The port list's text, at most 50 characters, as a decimal number; no
    // selection reads as port 0, which the link cannot open.
    std::string text = sel >= 0 ? m_view.GetListItemText(IDC_PORT, sel) : std::string();
    if (text.size() > 50) text.resize(50);
    m_nPort = std::atoi(text.c_str());
    // A device given by path needs no listed port, but the link wants a number.
    if (!m_strDeviceOverride.empty() && m_nPort <= 0) m_nPort = 1;

    LinkSettings& link = request.link;
    link.device = m_strDeviceOverride;
    link.port = m_nPort;
    link.baud = m_app.m_modifyBps ? GetBaud() : m_app.m_bps;
    if (m_app.m_bHandover) link.baud = static_cast<int>(m_app.m_nHandoverBaud);
    link.rtsDtr = m_bRtsDtr;
    if (!m_session.OpenLink(request)) ExplainPortNotOpened(link);
    ShowPortState();
}

RunOptions CUpdateDlg::ReadControlsForRun(bool resetMode) {
    UpdateData();
    RunOptions request = RunOptionsFromConfig(m_app);
    request.link = m_session.Link().settings;
    request.station = m_station;
    request.ispCommand = m_bIspCommand;
    request.keepData = m_bKeepData;
    request.reset = resetMode;
    return request;
}

void CUpdateDlg::ExplainPortNotOpened(const LinkSettings& link) {
    // "Comm port open Error!" is the product's text; the system's reason
    // follows in a box of its own. A network port's reason is its trace's.
    const platform::PortAddress address =
        platform::ResolvePort(link.port, link.device, m_app.m_strFolder);
    if (address.kind == platform::PortAddress::Kind::kNetwork) return;
    const std::string problem = platform::PortOpenProblem(address.device);
    if (!problem.empty())
        m_view.ShowUserMessage(platform::ErrorMessage("The port cannot be opened: " + problem));
}

void CUpdateDlg::ClosePort() {
    const bool wasOpen = m_session.IsLinkOpen();
    m_session.CloseLink();
    if (wasOpen) ShowPortState();
}

void CUpdateDlg::ShowPortState() {
    m_view.SetOpenPort(m_session.IsLinkOpen() ? m_nPort : 0);
    RefreshPortEnabling();
    WriteControls();
}

int CUpdateDlg::GetBaud() {
    UpdateData();
    const int sel = m_view.GetListSelection(IDC_BPS);
    if (sel < 0) return 9600;
    return std::atoi(m_view.GetListItemText(IDC_BPS, sel).c_str());
}

void CUpdateDlg::EnableRunControls(bool enable) {
    m_view.EnableControl(IDC_START, enable);
    m_view.EnableControl(IDC_OPEN, enable && !m_session.IsLinkOpen());
    m_view.EnableControl(IDC_CLOSE, enable && m_session.IsLinkOpen());
    m_view.EnableControl(IDC_EXIT, enable);
    m_view.EnableControl(IDC_ADDRESS, m_bIspCommand && !m_session.IsLinkOpen() && enable);
    RefreshResetButton();
    WriteControls();
}
