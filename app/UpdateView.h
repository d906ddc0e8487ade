#pragma once
// What the toolkit-free dialog controller CUpdateDlg needs of a window. The
// wxWidgets and Win32 views implement it; unit tests use a fake. Every call
// except ShowMessage and Post is made on the dialog's thread.
#include <string>

#include "app/RunEvents.h"
#include "platform/MessageBox.h"

// Control ids of dialog template 102.
enum DialogControl : int {
    IDC_EXIT = 1,  // default push button "Exit"
    IDC_PORT = 1000,
    IDC_OPEN = 1001,
    IDC_CLOSE = 1002,
    IDC_RESET = 1003,
    IDC_BPS = 1004,
    IDC_PROGRESS = 1008,
    IDC_START = 1015,
    IDC_PERCENT = 1016,
    IDC_MODEL = 1017,
    IDC_ISP_COMMAND = 1018,
    IDC_ADDRESS = 1019,
    IDC_STEP = 1020,
    IDC_RTS_DTR = 1022,
    IDC_KEEP_DATA = 1023,
};

// Timer ids of the hand-over start.
enum DialogTimer : int { TIMER_AUTO_OPEN = 3, TIMER_AUTO_START = 4, TIMER_AUTO_QUIT = 5 };

class IUpdateView : public platform::IMessageBox, public IFrontEndThread {
  public:
    virtual void EnableControl(int id, bool enable) = 0;
    virtual void ShowControl(int id, bool show) = 0;
    virtual void SetControlText(int id, const std::string& text) = 0;
    virtual std::string GetControlText(int id) = 0;
    virtual void SetCheck(int id, bool checked) = 0;
    virtual bool GetCheck(int id) = 0;

    // Drop-down lists and the editable speed combo.
    virtual void ClearList(int id) = 0;
    virtual void AddListItem(int id, const std::string& text) = 0;
    virtual void SetListSelection(int id, int index) = 0;  // -1: no selection
    virtual int GetListSelection(int id) = 0;              // -1: none
    virtual std::string GetListItemText(int id, int index) = 0;
    virtual int GetListCount(int id) = 0;

    virtual void SetProgress(int position) = 0;  // 0..100

    // The number of the port the link has open, 0 once it is closed. A view
    // that names the selected port's device names the open one meanwhile.
    virtual void SetOpenPort(int /*port*/) {}

    // Toolkit timers; a fired timer calls CUpdateDlg::OnTimer on the dialog's thread.
    virtual void StartTimer(int timerId, int milliseconds) = 0;
    virtual void StopTimer(int timerId) = 0;

    // Runs the session's task on the dialog's thread, in posting order;
    // callable from any thread. A view whose dialog has gone drops it.
    void Post(std::function<void()> task) override = 0;

    // Ends the modal dialog (Exit, Escape, the hand-over quit).
    virtual void EndDialog(int result) = 0;
};
