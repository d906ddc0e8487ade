// flashupdate-cli: the updater's main dialog for scripts and production
// lines. It starts the application as the dialog program does, then plays
// the user: opens the port, presses Start (or Reset) and acknowledges every
// message box, printing each with its caption.
#include <chrono>
#include <cstdio>
#include <string>

#include "app/UpdateApp.h"
#include "app/UpdateDlg.h"
#include "ui/console/ConsoleOptions.h"
#include "ui/console/ConsoleView.h"

namespace {

void SelectPort(CConsoleView& view, int port) {
    const std::string wanted = std::to_string(port);
    for (int i = 0; i < view.GetListCount(IDC_PORT); ++i) {
        if (view.GetListItemText(IDC_PORT, i) == wanted) {
            view.SetListSelection(IDC_PORT, i);
            return;
        }
    }
    // Not among the existing ports: try it anyway, the link says whether it opens.
    view.AddListItem(IDC_PORT, wanted);
    view.SetListSelection(IDC_PORT, view.GetListCount(IDC_PORT) - 1);
}

}  // namespace

int main(int argc, char** argv) {
    ConsoleOptions options;
    std::string error;
    if (!ParseConsoleOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "flashupdate-cli: %s\n%s", error.c_str(), ConsoleUsage());
        return 2;
    }
    if (options.help) {
        std::fputs(ConsoleUsage(), stdout);
        return 0;
    }
    if (!options.folder.empty() && options.folder.back() != '/') options.folder += '/';

    CUpdateApp app;
    if (!app.StartUp(options.folder)) {
        std::fprintf(stderr, "flashupdate-cli: the program folder is not available\n");
        return 2;
    }
    if (options.baud > 0) {
        app.m_bps = options.baud;
        app.m_modifyBps = 0;
    }
    if (options.verify) app.m_bVerify = 1;
    if (!options.image.empty()) {
        app.m_hasBinfile = 1;
        app.m_binfile = options.image;
        app.m_strImageFile = options.image;
    }

    CConsoleView view(stdout);
    app.m_pMessageBox = &view;
    bool succeeded = false;
    bool finished = false;
    {
        CUpdateDlg dlg(app, view);
        dlg.m_strDeviceOverride = options.device;
        dlg.OnInitDialog();
        if (options.port >= 0) SelectPort(view, options.port);
        if (options.station > 0) view.SetControlText(IDC_ADDRESS, std::to_string(options.station));
        if (options.keepData >= 0) view.SetCheck(IDC_KEEP_DATA, options.keepData == 1);
        if (options.ispCommand >= 0) view.SetCheck(IDC_ISP_COMMAND, options.ispCommand == 1);

        // In a hand-over the dialog opens the port and starts by itself.
        if (!app.m_bHandover) {
            dlg.OnButtonOpen();
            if (dlg.m_bPortOpen) {
                if (options.reset)
                    dlg.OnButtonReset();
                else
                    dlg.OnButtonStart();
            }
        }
        if (dlg.m_bPortOpen || app.m_bHandover)
            finished = view.Pump(
                dlg, [&dlg] { return dlg.IsRunIdle(); }, std::chrono::seconds(options.maxSeconds));
        else
            finished = true;
        if (!finished) std::printf("[flashupdate-cli] no result within %d s\n", options.maxSeconds);
        succeeded = finished && view.Succeeded();
    }
    app.ExitInstance();
    if (finished && !succeeded && !view.Failed())
        std::printf("[flashupdate-cli] the run stopped without a message\n");
    return succeeded ? 0 : 1;
}
