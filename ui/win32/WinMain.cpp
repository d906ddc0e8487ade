// The FlashUpdate program for Windows: start-up of the application object,
// the main dialog run modally, then the application's exit step.
#include <windows.h>
// commctrl.h needs the types of windows.h first.
#include <commctrl.h>

#include <memory>

#include "app/UpdateApp.h"
#include "app/UpdateDlg.h"
#include "ui/win32/Win32UpdateView.h"

namespace {
// The one application object of the process.
CUpdateApp theApp;
}  // namespace

// The command line is not read: parameters of the hand-over start are ignored.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    if (!theApp.StartUp()) return 0;
    bool runSucceeded = false;  // a hand-over's flag goes after a success
    {
        CWin32UpdateView view(instance);
        auto dlg = std::make_unique<CUpdateDlg>(theApp, view);
        view.Attach(dlg.get());
        view.DoModal();
        view.Attach(nullptr);
        runSucceeded = dlg->m_session.AnyRunSucceeded();
        dlg.reset();
    }
    theApp.ExitInstance(runSucceeded);
    return 0;
}
