#include "ui/wx/WxUpdateView.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/gauge.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/thread.h>

#include <cstdlib>
#include <memory>

#include "app/UpdateDlg.h"
#include "platform/PortAddress.h"
#include "platform/PortNames.h"
#include "ui/wx/AboutDlg.h"
#include "ui/wx/CompactStyle.h"
#include "ui/wx/LayoutDump.h"
#include "ui/wx/UpdateIcon.h"

namespace {

// The system-menu command of "&About Update..." (the first of 16..31).
constexpr int kAboutCommand = 16;
// The IDCANCEL result that Escape gives a dialog when the controller is absent.
constexpr int kCancelResult = 2;
constexpr int kDumpTimerId = 9001;
constexpr int kDumpPeriodMs = 100;

// The controller's texts are byte strings, normally ASCII; bytes that are not
// UTF-8 (a file name in a local code page) are shown one character per byte
// rather than dropped.
wxString FromProduct(const std::string& text) {
    wxString converted = wxString::FromUTF8(text.data(), text.size());
    if (converted.empty() && !text.empty())
        converted = wxString(text.data(), wxConvISO8859_1, text.size());
    return converted;
}
std::string ToProduct(const wxString& text) { return std::string(text.utf8_str()); }

long IconStyle(platform::MessageIcon icon) {
    switch (icon) {
        case platform::MessageIcon::Error:
            return wxICON_ERROR;
        case platform::MessageIcon::Information:
            return wxICON_INFORMATION;
        case platform::MessageIcon::None:
            break;
    }
    return wxICON_NONE;
}

}  // namespace

CWxUpdateView::CWxUpdateView() : m_dumpTimer(this, kDumpTimerId) {
    // A caption but no window menu and no close box: the dialog ends through
    // "Exit" or Escape only.
    SetEscapeId(wxID_NONE);
    ApplyCompactStyle();
    Create(nullptr, wxID_ANY, "Update_ZAN", wxDefaultPosition, wxDefaultSize, wxCAPTION);
    // Dialog units follow the dialog's font; the product's template uses an
    // 8-point sans serif.
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    font.SetPointSize(8);
    SetFont(font);
    SetIcons(UpdateIconBundle());
    SetClientSize(ConvertDialogToPixels(wxSize(327, 143)));
    CreateControls();
    Centre();

    if (const char* path = std::getenv("FU_DUMP_LAYOUT"); path && *path) m_strDumpPath = path;

    Bind(wxEVT_INIT_DIALOG, &CWxUpdateView::OnInitDialogEvent, this);
    Bind(wxEVT_CHAR_HOOK, &CWxUpdateView::OnCharHook, this);
    Bind(wxEVT_CLOSE_WINDOW, &CWxUpdateView::OnCloseEvent, this);
    Bind(wxEVT_CONTEXT_MENU, &CWxUpdateView::OnContextMenu, this);
    Bind(wxEVT_TIMER, &CWxUpdateView::OnTimerEvent, this);

    Bind(wxEVT_BUTTON, &CWxUpdateView::OnButtonEvent, this);
    // The dump carries screen positions: a move makes it stale.
    Bind(wxEVT_MOVE, [this](wxMoveEvent& event) {
        MarkChanged();
        event.Skip();
    });
    Bind(
        wxEVT_CHECKBOX,
        [this](wxCommandEvent&) {
            if (m_pDlg) m_pDlg->OnCheckIspCommand();
            MarkChanged();
        },
        IDC_ISP_COMMAND);
    Bind(
        wxEVT_CHOICE,
        [this](wxCommandEvent&) {
            if (m_pDlg) m_pDlg->OnSelchangeModel();
            MarkChanged();
        },
        IDC_MODEL);
    Bind(
        wxEVT_CHOICE,
        [this](wxCommandEvent&) {
            ShowPortDevice();
            MarkChanged();
        },
        IDC_PORT);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { ShowAbout(); }, kAboutCommand);
}

CWxUpdateView::~CWxUpdateView() {
    BeginShutdown();
    m_dumpTimer.Stop();
    for (auto& [id, timer] : m_timers) timer->Stop();
}

void CWxUpdateView::CreateControls() {
    auto at = [this](int x, int y) { return ConvertDialogToPixels(wxPoint(x, y)); };
    auto size = [this](int w, int h) { return ConvertDialogToPixels(wxSize(w, h)); };
    // Drop-down lists: the template's height is that of the opened list; the
    // closed control is as high as a Win32 one with this font (12 units).
    auto dropSize = [size](int w) { return size(w, 12); };

    new wxButton(this, IDC_OPEN, "Open", at(10, 18), size(40, 19));
    new wxButton(this, IDC_CLOSE, "Close", at(10, 45), size(40, 19));
    new wxStaticText(this, wxID_ANY, "Port:", at(70, 47), size(21, 8));
    new wxChoice(this, IDC_PORT, at(95, 45), dropSize(60));
    // Which device the selected port number stands for; not part of the
    // product's template, so it sits in the free band below the speed list.
    new wxStaticText(this, kPortDeviceId, wxEmptyString, at(95, 79), size(160, 8),
                     wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
    new wxStaticText(this, wxID_ANY, "BPS:", at(70, 65), size(17, 8));
    // Filled by the dialog from its speed table (app/LinkSpeeds.h).
    new wxComboBox(this, IDC_BPS, wxEmptyString, at(95, 60), dropSize(60), 0, nullptr,
                   wxCB_DROPDOWN);
    new wxStaticText(this, wxID_ANY, "Address:", at(60, 30), size(33, 8));
    new wxTextCtrl(this, IDC_ADDRESS, wxEmptyString, at(95, 25), size(35, 12));
    auto* isp = new wxCheckBox(this, IDC_ISP_COMMAND, "ISP Command", at(60, 10), size(60, 10));
    isp->SetValue(true);
    isp->Enable(false);
    isp->Show(false);
    new wxCheckBox(this, IDC_RTS_DTR, "RTS/DTR", at(155, 10), size(44, 10));
    new wxCheckBox(this, IDC_KEEP_DATA, "Keep program data", at(155, 25), size(84, 10));
    // Shown by the controller only when the configuration asks for it.
    (new wxButton(this, IDC_RESET, "Reset", at(200, 40), size(50, 19)))->Show(false);
    new wxButton(this, IDC_START, "Start", at(260, 13), size(55, 45));
    (new wxButton(this, IDC_EXIT, "Exit", at(263, 73), size(50, 20)))->SetDefault();
    new wxStaticText(this, wxID_ANY, "Step:", at(10, 100), size(21, 8));
    new wxStaticText(this, IDC_STEP, "Synchronize", at(35, 100), size(95, 8), wxST_NO_AUTORESIZE);
    new wxGauge(this, IDC_PROGRESS, 100, at(10, 116), size(180, 14), wxGA_HORIZONTAL | wxGA_SMOOTH);
    new wxStaticText(this, IDC_PERCENT, "100%", at(195, 117), size(45, 8), wxST_NO_AUTORESIZE);
    (new wxStaticText(this, wxID_ANY, "Model:", at(247, 119), size(25, 8)))->Show(false);
    auto* model = new wxChoice(this, IDC_MODEL, at(283, 116), dropSize(30));
    model->Enable(false);
    model->Show(false);
}

void CWxUpdateView::Attach(CUpdateDlg* dlg) { m_pDlg = dlg; }

void CWxUpdateView::BeginShutdown() {
    {
        std::lock_guard<std::mutex> lock(m_boxMutex);
        m_bShutdown = true;
    }
    m_boxDone.notify_all();
}

wxWindow* CWxUpdateView::Control(int id) const { return FindWindow(id); }

wxItemContainer* CWxUpdateView::List(int id) const {
    return dynamic_cast<wxItemContainer*>(Control(id));
}

void CWxUpdateView::EnableControl(int id, bool enable) {
    if (wxWindow* w = Control(id)) {
        w->Enable(enable);
        if (!enable) KeepKeysInWindow(w);
        MarkChanged();
    }
}

void CWxUpdateView::KeepKeysInWindow(wxWindow* disabled) {
    wxWindow* focus = FindFocus();
    if (focus != nullptr && focus != disabled && focus->IsEnabled()) return;
    for (wxWindow* child : GetChildren()) {
        if (child->IsShown() && child->IsEnabled() && child->AcceptsFocus()) {
            child->SetFocus();
            return;
        }
    }
    SetCanFocus(true);
    SetFocusIgnoringChildren();
}

void CWxUpdateView::ShowControl(int id, bool show) {
    if (wxWindow* w = Control(id)) {
        w->Show(show);
        MarkChanged();
    }
}

void CWxUpdateView::SetControlText(int id, const std::string& text) {
    wxWindow* w = Control(id);
    if (!w) return;
    if (auto* edit = dynamic_cast<wxTextCtrl*>(w))
        edit->ChangeValue(FromProduct(text));
    else if (auto* combo = dynamic_cast<wxComboBox*>(w))
        combo->ChangeValue(FromProduct(text));
    else if (auto* choice = dynamic_cast<wxChoice*>(w))
        choice->SetStringSelection(FromProduct(text));
    else if (w->GetLabel() != FromProduct(text))
        w->SetLabel(FromProduct(text));
    MarkChanged();
}

std::string CWxUpdateView::GetControlText(int id) {
    wxWindow* w = Control(id);
    if (!w) return {};
    if (auto* edit = dynamic_cast<wxTextCtrl*>(w)) return ToProduct(edit->GetValue());
    if (auto* combo = dynamic_cast<wxComboBox*>(w)) return ToProduct(combo->GetValue());
    if (auto* choice = dynamic_cast<wxChoice*>(w)) return ToProduct(choice->GetStringSelection());
    return ToProduct(w->GetLabel());
}

void CWxUpdateView::SetCheck(int id, bool checked) {
    if (auto* box = dynamic_cast<wxCheckBox*>(Control(id))) {
        box->SetValue(checked);
        MarkChanged();
    }
}

bool CWxUpdateView::GetCheck(int id) {
    auto* box = dynamic_cast<wxCheckBox*>(Control(id));
    return box && box->GetValue();
}

void CWxUpdateView::ClearList(int id) {
    if (wxItemContainer* list = List(id)) {
        list->Clear();
        MarkChanged();
    }
}

void CWxUpdateView::AddListItem(int id, const std::string& text) {
    if (wxItemContainer* list = List(id)) {
        list->Append(FromProduct(text));
        MarkChanged();
    }
}

void CWxUpdateView::SetListSelection(int id, int index) {
    wxItemContainer* list = List(id);
    if (!list) return;
    // An index outside the list clears the selection, as a Win32 list does.
    if (index < 0 || static_cast<unsigned>(index) >= list->GetCount()) index = wxNOT_FOUND;
    list->SetSelection(index);
    if (id == IDC_PORT) ShowPortDevice();
    MarkChanged();
}

void CWxUpdateView::ShowPortDevice() {
    auto* label = dynamic_cast<wxStaticText*>(Control(kPortDeviceId));
    auto* ports = dynamic_cast<wxChoice*>(Control(IDC_PORT));
    if (!label || !ports) return;
    std::string text;
    const long number =
        m_nOpenPort > 0 ? m_nOpenPort
                        : std::strtol(ToProduct(ports->GetStringSelection()).c_str(), nullptr, 10);
    const std::string folder = m_pDlg ? m_pDlg->m_app.m_strFolder : std::string();
    const std::string device = platform::ResolvePort(static_cast<int>(number), {}, folder).device;
    if (!device.empty()) {
        // A ports/comN link of the program folder is named from the folder.
        text =
            !folder.empty() && device.rfind(folder, 0) == 0 ? device.substr(folder.size()) : device;
        const std::string about = platform::SerialPortDescription(device);
        if (!about.empty()) text += (about.rfind("->", 0) == 0 ? " " : ", ") + about;
    }
    if (label->GetLabel() != FromProduct(text)) label->SetLabel(FromProduct(text));
}

void CWxUpdateView::SetOpenPort(int port) {
    m_nOpenPort = port;
    ShowPortDevice();
    MarkChanged();
}

int CWxUpdateView::GetListSelection(int id) {
    wxItemContainer* list = List(id);
    if (!list) return -1;
    const int selection = list->GetSelection();
    return selection == wxNOT_FOUND ? -1 : selection;
}

std::string CWxUpdateView::GetListItemText(int id, int index) {
    wxItemContainer* list = List(id);
    if (!list || index < 0 || static_cast<unsigned>(index) >= list->GetCount()) return {};
    return ToProduct(list->GetString(index));
}

int CWxUpdateView::GetListCount(int id) {
    wxItemContainer* list = List(id);
    return list ? static_cast<int>(list->GetCount()) : 0;
}

void CWxUpdateView::SetProgress(int position) {
    auto* gauge = dynamic_cast<wxGauge*>(Control(IDC_PROGRESS));
    if (!gauge) return;
    // The bar's range is 0..100; a value outside it is pinned rather than
    // passed on to the toolkit, which asserts on it.
    if (position < 0) position = 0;
    if (position > 100) position = 100;
    if (gauge->GetValue() != position) {
        gauge->SetValue(position);
        MarkChanged();
    }
}

void CWxUpdateView::StartTimer(int timerId, int milliseconds) {
    std::unique_ptr<wxTimer>& timer = m_timers[timerId];
    if (!timer) timer = std::make_unique<wxTimer>(this, timerId);
    timer->Start(milliseconds > 0 ? milliseconds : 1);
}

void CWxUpdateView::StopTimer(int timerId) {
    if (auto it = m_timers.find(timerId); it != m_timers.end()) it->second->Stop();
}

void CWxUpdateView::OnTimerEvent(wxTimerEvent& event) {
    const int id = event.GetId();
    if (id == kDumpTimerId) {
        if (m_bDumpDirty) WriteDump();
        return;
    }
    if (m_pDlg) m_pDlg->OnTimer(id);
    MarkChanged();
}

void CWxUpdateView::Post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(m_boxMutex);
        if (m_bShutdown) return;
    }
    // The toolkit's event queue keeps the posting order, as the window
    // message queue does.
    CallAfter([this, task = std::move(task)] {
        if (m_pDlg && !m_bShutdown) task();
        MarkChanged();
    });
}

void CWxUpdateView::EndDialog(int result) {
    if (IsModal()) {
        EndModal(result);
        return;
    }
    // Asked before the modal loop runs (e.g. from OnInitDialog): end it as
    // soon as it does.
    CallAfter([this, result] {
        if (IsModal()) EndModal(result);
    });
}

void CWxUpdateView::ShowMessage(const std::string& text, const std::string& caption,
                                platform::MessageIcon icon) {
    if (wxThread::IsMain()) {
        ShowMessageNow(text, caption, icon);
        return;
    }
    // Another thread (the link worker) waits until the UI thread has shown
    // the box and the user has closed it. At shutdown the UI thread no longer
    // runs an event loop, so the wait ends there instead of deadlocking.
    auto closed = std::make_shared<bool>(false);
    {
        std::lock_guard<std::mutex> lock(m_boxMutex);
        if (m_bShutdown) return;
    }
    CallAfter([this, text, caption, icon, closed] {
        if (!m_bShutdown) ShowMessageNow(text, caption, icon);
        {
            std::lock_guard<std::mutex> lock(m_boxMutex);
            *closed = true;
        }
        m_boxDone.notify_all();
    });
    std::unique_lock<std::mutex> lock(m_boxMutex);
    m_boxDone.wait(lock, [&] { return *closed || m_bShutdown; });
}

void CWxUpdateView::ShowMessageNow(const std::string& text, const std::string& caption,
                                   platform::MessageIcon icon) {
    AppendMessageLog(m_strDumpPath, "open", caption, icon, text);
    wxMessageDialog box(IsShown() ? this : nullptr, FromProduct(text), FromProduct(caption),
                        wxOK | IconStyle(icon));
    box.ShowModal();
    AppendMessageLog(m_strDumpPath, "closed", caption, icon, text);
}

void CWxUpdateView::ShowAbout() {
    CAboutDlg about(this);
    if (!m_strDumpPath.empty())
        about.CallAfter(
            [&about, path = m_strDumpPath + ".about"] { WriteLayoutDump(about, path); });
    about.ShowModal();
}

void CWxUpdateView::OnInitDialogEvent(wxInitDialogEvent&) {
    if (m_pDlg) m_pDlg->OnInitDialog();
    // The first control that takes focus gets it, as after a dialog's
    // initialisation that returns true.
    if (wxWindow* first = Control(IDC_OPEN); first && first->IsEnabled()) first->SetFocus();
    if (!m_strDumpPath.empty()) {
        CallAfter([this] { WriteDump(); });
        m_dumpTimer.Start(kDumpPeriodMs);
    }
}

void CWxUpdateView::OnButtonEvent(wxCommandEvent& event) {
    if (event.GetId() == IDC_EXIT && !m_pDlg) {
        EndDialog(kCancelResult);
        return;
    }
    if (!m_pDlg) return;
    switch (event.GetId()) {
        case IDC_OPEN:
            m_pDlg->OnButtonOpen();
            break;
        case IDC_CLOSE:
            m_pDlg->OnButtonClose();
            break;
        case IDC_START:
            m_pDlg->OnButtonStart();
            break;
        case IDC_RESET:
            m_pDlg->OnButtonReset();
            break;
        case IDC_EXIT:
            m_pDlg->OnExit();
            break;
        default:
            event.Skip();
            return;
    }
    MarkChanged();
}

void CWxUpdateView::OnCharHook(wxKeyEvent& event) {
    switch (event.GetKeyCode()) {
        case WXK_ESCAPE:
            if (m_pDlg)
                ExitStoppingRun();
            else
                EndDialog(kCancelResult);
            return;
        case WXK_F1:
            ShowAbout();
            return;
        default:
            event.Skip();
    }
}

void CWxUpdateView::OnCloseEvent(wxCloseEvent& event) {
    // There is no close box; a close request from elsewhere (the window
    // manager) is treated like Escape.
    if (m_pDlg)
        ExitStoppingRun();
    else
        EndDialog(kCancelResult);
    if (event.CanVeto() && IsModal()) event.Veto();
}

void CWxUpdateView::ExitStoppingRun() {
    // The worker's ticks are on while a run goes on. It may be waiting for a
    // message box that this thread would show: let go of it first, so the
    // run can be stopped here at once; the window closes anyway.
    if (m_pDlg->Worker().TicksEnabled()) {
        BeginShutdown();
        const RunStage stage = m_pDlg->CancelRun();
        m_pDlg->m_session.Trace(
            (std::string("window closed during the run: ") + RunStageText(stage) + "\r\n").c_str());
    }
    m_pDlg->OnExit();
}

void CWxUpdateView::OnContextMenu(wxContextMenuEvent&) {
    // The window has no system menu, so its "About" entry lives here.
    wxMenu menu;
    menu.Append(kAboutCommand, "&About Update...");
    PopupMenu(&menu);
}

void CWxUpdateView::MarkChanged() { m_bDumpDirty = true; }

void CWxUpdateView::WriteDump() {
    m_bDumpDirty = false;
    if (!m_strDumpPath.empty()) WriteLayoutDump(*this, m_strDumpPath);
}
