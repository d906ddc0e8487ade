#pragma once
// The Win32 window of the main dialog: dialog template 102 run modally. It
// turns the controls' notifications and timers into calls of the toolkit-free
// controller CUpdateDlg, runs the session's tasks from a posted private
// message (WM_RUN_TASK), and answers the controller's requests with the plain
// Win32 control messages.
#include <windows.h>

#include <string>

#include "app/UpdateView.h"

class CUpdateDlg;

class CWin32UpdateView : public IUpdateView {
  public:
    explicit CWin32UpdateView(HINSTANCE instance);

    void Attach(CUpdateDlg* dlg) { m_pDlg = dlg; }
    // Runs the dialog modally; returns the EndDialog result.
    INT_PTR DoModal();

    // IUpdateView
    void EnableControl(int id, bool enable) override;
    void ShowControl(int id, bool show) override;
    void SetControlText(int id, const std::string& text) override;
    std::string GetControlText(int id) override;
    void SetCheck(int id, bool checked) override;
    bool GetCheck(int id) override;
    void ClearList(int id) override;
    void AddListItem(int id, const std::string& text) override;
    void SetListSelection(int id, int index) override;
    int GetListSelection(int id) override;
    std::string GetListItemText(int id, int index) override;
    int GetListCount(int id) override;
    void SetProgress(int position) override;
    void StartTimer(int timerId, int milliseconds) override;
    void StopTimer(int timerId) override;
    void Post(std::function<void()> task) override;
    void EndDialog(int result) override;
    void ShowMessage(const std::string& text, const std::string& caption,
                     platform::MessageIcon icon) override;

  private:
    // The private window message that carries a task to the dialog's thread:
    // its lParam owns a heap-held std::function.
    static constexpr UINT WM_RUN_TASK = WM_APP + 27;
    // Takes the task a WM_RUN_TASK carries, running it when `run`.
    static void RunTask(LPARAM lParam, bool run);
    void DropTasks();
    // Escape or a close request: a run still going is stopped first.
    void ExitStoppingRun();
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OnInitDialog();
    void OnCommand(int id, int code);
    void OnPaintIconic();
    HWND Item(int id) const { return GetDlgItem(m_hWnd, id); }

    HINSTANCE m_hInstance;
    HWND m_hWnd = nullptr;
    HICON m_hIcon = nullptr;
    HICON m_hSmallIcon = nullptr;
    CUpdateDlg* m_pDlg = nullptr;
};
