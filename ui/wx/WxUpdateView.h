#pragma once
// The wxWidgets window of the main dialog (template 102): it draws the
// controls, turns their events into calls of the toolkit-free controller
// CUpdateDlg, and runs the session's tasks (its events) and the worker's
// message boxes on the UI thread (CallAfter).
#include <wx/dialog.h>
#include <wx/timer.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/UpdateView.h"

class CUpdateDlg;
class wxItemContainer;

class CWxUpdateView : public wxDialog, public IUpdateView {
  public:
    CWxUpdateView();
    ~CWxUpdateView() override;

    // The controller is created after the view (it needs the view); the view
    // forwards events to it from then on.
    void Attach(CUpdateDlg* dlg);
    // From here on message boxes asked for by other threads return at once
    // and the session's tasks are dropped, so that the controller's worker can
    // be joined while the UI thread no longer runs an event loop.
    void BeginShutdown();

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
    void SetOpenPort(int port) override;
    void StartTimer(int timerId, int milliseconds) override;
    void StopTimer(int timerId) override;
    void Post(std::function<void()> task) override;
    void EndDialog(int result) override;
    void ShowMessage(const std::string& text, const std::string& caption,
                     platform::MessageIcon icon) override;

    void ShowAbout();

  private:
    void CreateControls();
    // The label beside the port list: the device of the open port, else of
    // the selected number.
    void ShowPortDevice();
    static constexpr int kPortDeviceId = 1030;
    // GTK takes the focus from a control that is disabled (a pressed "Open"
    // or "Start" disables itself, a run disables them all), and the keys then
    // reach no window: Escape would be lost. The focus goes to the first
    // control that can take it, else to the window itself.
    void KeepKeysInWindow(wxWindow* disabled);
    wxWindow* Control(int id) const;
    wxItemContainer* List(int id) const;
    void ShowMessageNow(const std::string& text, const std::string& caption,
                        platform::MessageIcon icon);
    void MarkChanged();
    void WriteDump();

    void OnInitDialogEvent(wxInitDialogEvent& event);
    void OnButtonEvent(wxCommandEvent& event);
    void OnCharHook(wxKeyEvent& event);
    void OnCloseEvent(wxCloseEvent& event);
    // Escape or a close request: a run still going is stopped first.
    void ExitStoppingRun();
    void OnContextMenu(wxContextMenuEvent& event);
    void OnTimerEvent(wxTimerEvent& event);

    CUpdateDlg* m_pDlg = nullptr;
    int m_nOpenPort = 0;  // 0: the port is closed
    std::map<int, std::unique_ptr<wxTimer>> m_timers;

    // Message boxes asked for by the worker thread.
    std::mutex m_boxMutex;
    std::condition_variable m_boxDone;
    bool m_bShutdown = false;

    // Debug dump of the window for the GUI tests (FU_DUMP_LAYOUT=<file>).
    std::string m_strDumpPath;
    bool m_bDumpDirty = false;
    wxTimer m_dumpTimer;
};
