// The FlashUpdate program: start-up of the application object, the main
// dialog run modally, then the application's exit step.
#include <wx/app.h>
#include <wx/image.h>

#include <memory>

#include "app/UpdateApp.h"
#include "app/UpdateDlg.h"
#include "ui/wx/WxUpdateView.h"

namespace {
// The one application object of the process.
CUpdateApp theApp;
}  // namespace

class CFlashUpdateWxApp : public wxApp {
  public:
    bool OnInit() override {
        // Start-up failing (no program path) ends the process at once.
        if (!theApp.StartUp()) return false;
        wxInitAllImageHandlers();
        return true;
    }

    int OnRun() override {
        CWxUpdateView view;
        {
            auto dlg = std::make_unique<CUpdateDlg>(theApp, view);
            view.Attach(dlg.get());
            view.ShowModal();
            // The controller's destructor joins the link worker; a message box
            // the worker may be waiting for is released first.
            view.BeginShutdown();
            view.Attach(nullptr);
            m_runSucceeded = dlg->m_session.AnyRunSucceeded();
            dlg.reset();
        }
        return 0;
    }

    int OnExit() override {
        theApp.ExitInstance(m_runSucceeded);
        return wxApp::OnExit();
    }

  private:
    bool m_runSucceeded = false;  // a hand-over's flag goes after a success
};

wxIMPLEMENT_APP_NO_MAIN(CFlashUpdateWxApp);

int main(int argc, char** argv) {
    // The program reads no command line: whatever its caller passes (such as
    // the arguments of the hand-over start) is dropped before the toolkit
    // could take it for options of its own.
    char* programOnly[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    int count = argc > 0 ? 1 : 0;
    return wxEntry(count, programOnly);
}
