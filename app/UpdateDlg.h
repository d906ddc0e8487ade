#pragma once
// The main dialog's controller, free of any toolkit: it owns the serial link,
// the step queue, the run state and the link worker, and talks to its window
// only through IUpdateView. The views call the entry points below on the
// dialog's thread.
#include "app/UpdateApp.h"
#include "app/UpdateView.h"
#include "platform/Clock.h"

class CUpdateDlg {
public:
    CUpdateDlg(CUpdateApp& app, IUpdateView& view,
               const platform::IClock& clock = platform::SystemClock());
    ~CUpdateDlg();  // worker shutdown, port closed, lists emptied

    bool OnInitDialog();
    void OnButtonOpen();
    void OnButtonClose();
    void OnButtonStart();
    void OnButtonReset();
    void OnCheckIspCommand();
    void OnSelchangeModel();
    void OnTimer(int timerId);
    void OnUpdateStatus(int code, long value);  // WM_UPDATE_STATUS
    void OnExit();                              // "Exit" or Escape
};
