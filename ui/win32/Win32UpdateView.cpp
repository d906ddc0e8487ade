#include "ui/win32/Win32UpdateView.h"

#include <commctrl.h>

#include <functional>
#include <memory>
#include <vector>

#include "app/UpdateDlg.h"
#include "ui/win32/resource.h"

CWin32UpdateView::CWin32UpdateView(HINSTANCE instance) : m_hInstance(instance) {
    m_hIcon =
        static_cast<HICON>(LoadImageA(instance, MAKEINTRESOURCEA(IDR_MAINFRAME), IMAGE_ICON,
                                      GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    m_hSmallIcon = static_cast<HICON>(LoadImageA(instance, MAKEINTRESOURCEA(IDR_MAINFRAME),
                                                 IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                 GetSystemMetrics(SM_CYSMICON), 0));
}

INT_PTR CWin32UpdateView::DoModal() {
    return DialogBoxParamA(m_hInstance, MAKEINTRESOURCEA(IDD_UPDATE_DIALOG), nullptr, DialogProc,
                           reinterpret_cast<LPARAM>(this));
}

namespace {

// The About box (template 100): "OK" or Escape closes it.
INT_PTR CALLBACK AboutProc(HWND about, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) return TRUE;
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        ::EndDialog(about, LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

}  // namespace

INT_PTR CALLBACK CWin32UpdateView::DialogProc(HWND hwnd, UINT message, WPARAM wParam,
                                              LPARAM lParam) {
    auto* self = reinterpret_cast<CWin32UpdateView*>(GetWindowLongPtrA(hwnd, DWLP_USER));
    if (message == WM_INITDIALOG) {
        self = reinterpret_cast<CWin32UpdateView*>(lParam);
        SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
        self->m_hWnd = hwnd;
    }
    return self != nullptr ? self->OnMessage(message, wParam, lParam) : FALSE;
}

INT_PTR CWin32UpdateView::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            OnInitDialog();
            return TRUE;  // focus to the first control
        case WM_COMMAND:
            OnCommand(LOWORD(wParam), HIWORD(wParam));
            return TRUE;
        case WM_TIMER:
            if (m_pDlg != nullptr) m_pDlg->OnTimer(static_cast<int>(wParam));
            return TRUE;
        case WM_RUN_TASK:
            RunTask(lParam, m_pDlg != nullptr);
            return TRUE;
        case WM_DESTROY:
            DropTasks();
            return FALSE;
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == IDM_ABOUTBOX) {
                DialogBoxParamA(m_hInstance, MAKEINTRESOURCEA(IDD_ABOUTBOX), m_hWnd, AboutProc, 0);
                return TRUE;
            }
            return FALSE;
        case WM_PAINT:
            if (IsIconic(m_hWnd)) {
                OnPaintIconic();
                return TRUE;
            }
            return FALSE;
        case WM_QUERYDRAGICON:
            SetWindowLongPtrA(m_hWnd, DWLP_MSGRESULT, reinterpret_cast<LONG_PTR>(m_hIcon));
            return TRUE;
        default:
            return FALSE;
    }
}

void CWin32UpdateView::OnInitDialog() {
    // The About entry goes to the system menu; the window style shows no
    // system menu, so it is not offered on screen.
    if (HMENU sysMenu = GetSystemMenu(m_hWnd, FALSE)) {
        char about[64] = {};
        if (LoadStringA(m_hInstance, IDS_ABOUTBOX, about, sizeof about) > 0) {
            AppendMenuA(sysMenu, MF_SEPARATOR, 0, nullptr);
            AppendMenuA(sysMenu, MF_STRING, IDM_ABOUTBOX, about);
        }
    }
    SendMessageA(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessageA(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hSmallIcon));
    SendMessageA(Item(IDC_PROGRESS), PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    if (m_pDlg != nullptr) m_pDlg->OnInitDialog();
}

void CWin32UpdateView::OnCommand(int id, int code) {
    if (m_pDlg == nullptr) return;
    if (code == BN_CLICKED) {
        switch (id) {
            case IDOK:      // "Exit"
            case IDCANCEL:  // Escape, Alt+F4
                ExitStoppingRun();
                return;
            case IDC_OPEN:
                m_pDlg->OnButtonOpen();
                return;
            case IDC_CLOSE:
                m_pDlg->OnButtonClose();
                return;
            case IDC_START:
                m_pDlg->OnButtonStart();
                return;
            case IDC_RESET:
                m_pDlg->OnButtonReset();
                return;
            case IDC_ISP_COMMAND:
                m_pDlg->OnCheckIspCommand();
                return;
            default:
                return;
        }
    }
    if (code == CBN_SELCHANGE && id == IDC_MODEL) m_pDlg->OnSelchangeModel();
}

void CWin32UpdateView::ExitStoppingRun() {
    // The worker's ticks are on while a run goes on: stop it, say in the
    // trace where the PLC is left, then close.
    if (m_pDlg->Worker().TicksEnabled()) {
        const RunStage stage = m_pDlg->CancelRun();
        m_pDlg->m_session.Trace(
            (std::string("window closed during the run: ") + RunStageText(stage) + "\r\n").c_str());
    }
    m_pDlg->OnExit();
}

void CWin32UpdateView::OnPaintIconic() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    SendMessageA(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT rect;
    GetClientRect(m_hWnd, &rect);
    const int x = (rect.right - rect.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (rect.bottom - rect.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
    DrawIcon(dc, x, y, m_hIcon);
    EndPaint(m_hWnd, &ps);
}

void CWin32UpdateView::EnableControl(int id, bool enable) { EnableWindow(Item(id), enable); }

void CWin32UpdateView::ShowControl(int id, bool show) {
    ShowWindow(Item(id), show ? SW_SHOW : SW_HIDE);
}

void CWin32UpdateView::SetControlText(int id, const std::string& text) {
    SetDlgItemTextA(m_hWnd, id, text.c_str());
}

std::string CWin32UpdateView::GetControlText(int id) {
    HWND item = Item(id);
    const int length = GetWindowTextLengthA(item);
    if (length <= 0) return {};
    std::vector<char> text(static_cast<std::size_t>(length) + 1);
    const int got = GetWindowTextA(item, text.data(), length + 1);
    return std::string(text.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
}

void CWin32UpdateView::SetCheck(int id, bool checked) {
    CheckDlgButton(m_hWnd, id, checked ? BST_CHECKED : BST_UNCHECKED);
}

bool CWin32UpdateView::GetCheck(int id) { return IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED; }

void CWin32UpdateView::ClearList(int id) { SendMessageA(Item(id), CB_RESETCONTENT, 0, 0); }

void CWin32UpdateView::AddListItem(int id, const std::string& text) {
    SendMessageA(Item(id), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

void CWin32UpdateView::SetListSelection(int id, int index) {
    SendMessageA(Item(id), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

int CWin32UpdateView::GetListSelection(int id) {
    const LRESULT index = SendMessageA(Item(id), CB_GETCURSEL, 0, 0);
    return index == CB_ERR ? -1 : static_cast<int>(index);
}

std::string CWin32UpdateView::GetListItemText(int id, int index) {
    HWND item = Item(id);
    const LRESULT length = SendMessageA(item, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length == CB_ERR || length <= 0) return {};
    std::vector<char> text(static_cast<std::size_t>(length) + 1);
    const LRESULT got = SendMessageA(item, CB_GETLBTEXT, static_cast<WPARAM>(index),
                                     reinterpret_cast<LPARAM>(text.data()));
    return got == CB_ERR ? std::string() : std::string(text.data(), static_cast<std::size_t>(got));
}

int CWin32UpdateView::GetListCount(int id) {
    const LRESULT count = SendMessageA(Item(id), CB_GETCOUNT, 0, 0);
    return count == CB_ERR ? 0 : static_cast<int>(count);
}

void CWin32UpdateView::SetProgress(int position) {
    SendMessageA(Item(IDC_PROGRESS), PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void CWin32UpdateView::StartTimer(int timerId, int milliseconds) {
    SetTimer(m_hWnd, static_cast<UINT_PTR>(timerId), static_cast<UINT>(milliseconds), nullptr);
}

void CWin32UpdateView::StopTimer(int timerId) { KillTimer(m_hWnd, static_cast<UINT_PTR>(timerId)); }

void CWin32UpdateView::RunTask(LPARAM lParam, bool run) {
    const std::unique_ptr<std::function<void()>> task(
        reinterpret_cast<std::function<void()>*>(lParam));
    if (run) (*task)();
}

void CWin32UpdateView::DropTasks() {
    // Tasks still queued when the window goes are freed, not run: their
    // session goes with the dialog.
    MSG msg;
    while (PeekMessageA(&msg, m_hWnd, WM_RUN_TASK, WM_RUN_TASK, PM_REMOVE) != 0)
        RunTask(msg.lParam, false);
}

void CWin32UpdateView::Post(std::function<void()> task) {
    auto held = std::make_unique<std::function<void()>>(std::move(task));
    // The window's queue keeps the posting order; it owns the task once posted.
    if (PostMessageA(m_hWnd, WM_RUN_TASK, 0, reinterpret_cast<LPARAM>(held.get())) != 0)
        held.release();
}

void CWin32UpdateView::EndDialog(int result) { ::EndDialog(m_hWnd, result); }

void CWin32UpdateView::ShowMessage(const std::string& text, const std::string& caption,
                                   platform::MessageIcon icon) {
    UINT style = MB_OK;
    if (icon == platform::MessageIcon::Error) style |= MB_ICONERROR;
    if (icon == platform::MessageIcon::Information) style |= MB_ICONINFORMATION;
    // Callable from the worker too, as the product's boxes are: the box runs
    // its own message loop on the calling thread.
    MessageBoxA(m_hWnd, text.c_str(), caption.c_str(), style);
}
