// flashupdate-cli: the updater's main dialog for scripts and production
// lines. For one PLC it starts the application as the dialog program does,
// then plays the user: opens the port, presses Start (or Reset) and
// acknowledges every message box, printing each with its caption. For
// several PLCs it runs one such process per port.
#include <cstdio>
#include <memory>
#include <string>

#include "Version.h"
#include "platform/Interrupt.h"
#include "platform/ProgramPath.h"
#include "ui/console/ConsoleOptions.h"
#include "ui/console/EventLines.h"
#include "ui/console/MultiRun.h"
#include "ui/console/PortListing.h"
#include "ui/console/Preflight.h"
#include "ui/console/SingleRun.h"

int main(int argc, char** argv) {
    ConsoleOptions options;
    std::string error;
    if (!ParseConsoleOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "flashupdate-cli: %s\n(flashupdate-cli --help lists the options)\n",
                     error.c_str());
        return kExitBadSetup;
    }
    if (options.help) {
        std::fputs(ConsoleUsage(), stdout);
        return kExitSuccess;
    }
    if (options.version) {
        std::printf("flashupdate-cli %s\n", FU_VERSION);
        return kExitSuccess;
    }
    if (options.listPorts) {
        std::string folder = options.folder.empty() ? platform::ProgramFolder() : options.folder;
        if (!folder.empty() && folder.back() != platform::kPathSeparator && folder.back() != '/')
            folder += platform::kPathSeparator;
        ListPorts(stdout, folder);
        return kExitSuccess;
    }
    // From here on Ctrl-C and SIGTERM stop the run instead of the process.
    platform::CatchInterrupts();
    if (options.SeveralTargets()) return RunSeveral(options, stdout);

    // --events: standard output carries the run's events as JSON lines,
    // whatever ends the run; the refusals' text stays on standard error.
    std::unique_ptr<CEventLines> events;
    if (options.events) events = std::make_unique<CEventLines>(stdout, options.quiet);
    RunEnd end;
    auto ended = [&](ExitCode code) {
        end.exitStatus = code;
        if (events) events->OnFinished(end);
        return code;
    };

    // A report that cannot take the row is found before the PLC is touched.
    if (const auto refusal = CheckReportFile(options.report); refusal.code != kExitSuccess) {
        std::fprintf(stderr, "flashupdate-cli: %s\n", refusal.message.c_str());
        end.outcome = RunOutcome::kNotStarted;
        end.message = refusal.message;
        return ended(refusal.code);
    }
    ReportRow row;
    const ExitCode code = RunSingle(options, row, events.get(), end);
    if (!options.report.empty()) {
        if (!AppendReportLine(options.report, ToJsonLine(row), error)) {
            std::fprintf(stderr, "flashupdate-cli: cannot write the report %s: %s\n",
                         options.report.c_str(), error.c_str());
            return ended(WorstExit(code, kExitBadSetup));
        }
    }
    return ended(code);
}
