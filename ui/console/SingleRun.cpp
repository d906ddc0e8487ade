#include "ui/console/SingleRun.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/LinkSpeeds.h"
#include "app/UpdateApp.h"
#include "app/UpdateSession.h"
#include "link/CommunicationObj.h"
#include "link/PortList.h"
#include "platform/Interrupt.h"
#include "platform/PortAddress.h"
#include "platform/PortProbe.h"
#include "platform/PrintableText.h"
#include "ui/console/ConsoleView.h"
#include "ui/console/DeviceLock.h"
#include "ui/console/ImageInput.h"
#include "ui/console/Preflight.h"

namespace {

// The length and hash of the HEX or binary file given, as it was read.
void NoteGivenFile(const CImageInput& input, ReportRow& row) {
    const ImageDigest& given = input.GivenDigest();
    row.imageBytes = given.complete ? static_cast<long long>(given.bytes) : -1;
    row.imageSha256 = given.Sha256Hex();
    row.imageSigner = input.GivenSigner();
}

void FillFacts(const RunFacts& facts, const std::string& imageFile, const CImageInput& input,
               ReportRow& row) {
    row.modelRead = facts.modelRead;
    row.modelCode = facts.modelCode;
    row.modelName = facts.modelName;
    row.firmwareVersion = facts.firmwareVersion;
    row.hardwareVersion = facts.hardwareVersion;
    if (facts.cpuRead) row.cpu = CpuName(facts.partId);
    row.partIdRead = facts.cpuRead;
    row.partId = facts.partId;
    row.bootCode = facts.bootCode;
    row.uniqueId = facts.uniqueId;
    row.writtenBytes = facts.writtenBytes;
    row.writtenSha256 = facts.writtenSha256;
    row.resends = facts.resends;
    row.verify = VerifyKey(facts.verify);
    row.verified = facts.verify == RunFacts::Verify::Passed;
    row.flash = FlashKey(facts);
    row.firmwareStarted = facts.started;
    row.leftIn = facts.leftIn;
    row.image = imageFile;
    // The image's length and hash are those of the bytes the run read, not
    // of whatever the file holds now.
    row.imageBytes = facts.imageBytes;
    row.imageSha256 = facts.imageSha256;
    row.imageSigner = facts.imageSigner;
    if (!input.ReportName().empty() && imageFile == input.ImageFile()) {
        // The file the user named, not the image packed from it.
        row.image = input.ReportName();
        if (input.IsPacked()) NoteGivenFile(input, row);
    }
}

OperationRequest OperationOf(const ConsoleOptions& options) {
    OperationRequest request;
    if (!options.readFile.empty()) request.operation = RunOperation::Read;
    if (options.verifyOnly) request.operation = RunOperation::VerifyOnly;
    if (options.detect) request.operation = RunOperation::Detect;
    if (options.blankCheck) request.operation = RunOperation::BlankCheck;
    if (options.checkVersion >= 0) request.operation = RunOperation::CheckVersion;
    request.readFile = options.readFile;
    request.hasRange = options.hasRange;
    request.rangeStart = options.rangeStart;
    request.rangeEnd = options.rangeEnd;
    request.stayInBootloader = options.stayInBootloader;
    request.ifDifferent = options.ifDifferent;
    request.startAfter = options.startAfter;
    request.version = options.checkVersion >= 0 ? options.checkVersion : options.skipIfVersion;
    return request;
}

// The port a run opens: the one named, a hand-over's, or the first the system
// lists; a device given by path still wants a port number. The speed is
// --baud, a hand-over's, or the configured one as the dialog's speed list
// offers it: what the command line names wins over the hand-over.
LinkSettings LinkOf(const ConsoleOptions& options, const CUpdateApp& app, bool handover) {
    LinkSettings link;
    if (!options.devices.empty()) link.device = options.devices.front();
    std::array<int, 300> listed{};
    listed.fill(-1);
    EnumeratePorts(listed.data(), app.m_strFolder);
    const auto first = std::find_if(listed.begin(), listed.end(), [](int n) { return n > 0; });
    link.port = first != listed.end() ? *first : 0;
    if (handover) link.port = app.m_nHandoverPort;
    if (!options.ports.empty()) link.port = options.ports.front();
    if (!link.device.empty() && link.port <= 0) link.port = 1;

    link.baud = app.m_modifyBps != 0 ? ListedSpeed(app.m_bps) : app.m_bps;
    if (handover) link.baud = static_cast<int>(app.m_nHandoverBaud);
    if (options.baud > 0) link.baud = options.baud;
    link.rtsDtr = app.m_rtsDtr != 0;
    return link;
}

// What an image must be to be used: the configuration's rules and the
// command line's expected SHA-256.
ApprovalPolicy ApprovalOf(const ConsoleOptions& options, const CUpdateApp& app) {
    ApprovalPolicy approval = RunOptionsFromConfig(app).approval;
    approval.expectSha256 = options.expectSha256;
    return approval;
}

// The run's request: the configuration, with the command line's choices
// over it and over the dialog's defaults.
RunOptions RequestOf(const ConsoleOptions& options, const CImageInput& input,
                     const CUpdateApp& app) {
    // A hand-over flag file is taken only when asked for (--handover, an
    // update): one left in the folder must not steer a plain run.
    RunOptions run = RunOptionsFromConfig(app, options.handover);
    run.handoverFitsModel = run.handover && options.image.empty();
    run.link = LinkOf(options, app, run.handover);
    if (options.station > 0) run.station = static_cast<std::uint8_t>(options.station);
    if (options.keepData >= 0) run.keepData = options.keepData == 1;
    if (options.ispCommand >= 0) run.ispCommand = options.ispCommand == 1;
    run.reset = options.reset;
    run.operation = OperationOf(options);
    if (options.verify >= 0) run.verify = options.verify != 0;
    if (options.largeBlocks >= 0) run.largeBlocks = options.largeBlocks;
    if (options.ramFlasher >= 0) run.ramFlasher = options.ramFlasher == 1;
    if (options.ramFlasherBaud > 0) run.ramFlasherBaud = options.ramFlasherBaud;
    if (!options.image.empty()) {
        run.fixedImage = true;
        run.imageFile = input.ImageFile();
    }
    // A packed image was approved as the file given, before it was packed.
    run.approval = input.IsPacked() ? ApprovalPolicy{} : ApprovalOf(options, app);
    run.checkRawVectors = input.IsRawBinary() && !options.rawAsIs;
    run.explainMissingReplies = true;
    return run;
}

// What --detect found, one fact a line.
void PrintDetected(const RunFacts& facts) {
    auto known = [](bool read, const std::string& text) { return read ? text : "not read"; };
    // The model's name and the boot code's version are the PLC's own bytes.
    const std::string model = facts.modelName.empty() ? "code " + std::to_string(facts.modelCode)
                                                      : platform::PrintableText(facts.modelName);
    char partId[64];
    std::snprintf(partId, sizeof partId, "0x%08X (%s)", static_cast<unsigned>(facts.partId),
                  CpuName(facts.partId).c_str());
    const char* code = facts.codeValid == 1   ? "valid (the boot ROM starts it)"
                       : facts.codeValid == 0 ? "invalid (the boot ROM stays in the bootloader)"
                                              : "not read (code read protection)";
    std::printf("model: %s\n", known(facts.modelRead, model).c_str());
    std::printf("firmware version: %s\n",
                known(facts.modelRead, std::to_string(facts.firmwareVersion)).c_str());
    std::printf("hardware version: %s\n",
                known(facts.modelRead, std::to_string(facts.hardwareVersion)).c_str());
    std::printf("part ID: %s\n", known(facts.cpuRead, partId).c_str());
    std::printf("boot code version: %s\n",
                known(!facts.bootCode.empty(), platform::PrintableText(facts.bootCode)).c_str());
    std::printf("unique ID: %s\n",
                facts.uniqueId.empty() ? "not available" : facts.uniqueId.c_str());
    std::printf("vector checksum: %s\n", code);
    std::printf("left in: %s\n", facts.leftIn.c_str());
    std::fflush(stdout);
}

// Where a stopped or failed run left the PLC, and how to go on from there.
std::string StageAdvice(RunStage stage, const RunOptions& request, const std::string& imageFile) {
    std::string text = RunStageText(stage);
    const bool imageByModel = !request.fixedImage && !request.handover;
    if (stage == RunStage::kFlashChanged && imageByModel && !imageFile.empty())
        text += " Its bootloader cannot tell its model: name the image, add --image " + imageFile +
                " to the same command.";
    return text;
}

// How the run went, for the report and the exit status.
struct SessionRun {
    bool finished = true;  // false: the time limit passed first
    bool interrupted = false;
    bool portOpened = true;
    std::string lockRefusal;  // the device's lock was not to be had: why this run did not start
    RunStage stage = RunStage::kNotTouched;  // where an interrupted run left the PLC
    RunResult result;
    RunOptions request;
    RunFacts facts;          // what the run learned, also when it was cut short
    bool succeeded = false;  // a run of the session succeeded (a hand-over's end)
};

// The device or network port the link opens.
std::string DeviceOf(const LinkSettings& link, const CUpdateApp& app) {
    return platform::ResolvePort(link.port, link.device, app.m_strFolder).device;
}

// What a network port's connection met, in the system's words; "" for a
// local port or when nothing went wrong.
std::string NetworkProblem(UpdateSession& session) {
    return session.Link().comm ? session.Link().comm->Problem() : std::string();
}

// The run's message keeps the product's words; this line names the device
// and what the system says about it.
void ExplainPortNotOpened(const LinkSettings& link, const CUpdateApp& app,
                          const std::string& networkProblem) {
    const std::string device = DeviceOf(link, app);
    // A network port (a URL) is no file to open again: its connection says
    // what it met.
    const std::string problem = !networkProblem.empty() ? device + ": " + networkProblem
                                                        : platform::PortOpenProblem(device);
    std::fprintf(
        stderr, "flashupdate-cli: cannot open %s\n",
        problem.empty() ? (device + " (it opens now: try again)").c_str() : problem.c_str());
}

// Stops a run that an interrupt caught under way; a result already on its
// way counts, so a run that has just ended is not reported as interrupted.
void StopIfInterrupted(UpdateSession& session, CConsoleView& view, SessionRun& run) {
    if (!platform::InterruptRequested()) return;
    view.DeliverPending();
    if (session.IsRunIdle() && session.LastRunResult().Ended()) return;
    run.interrupted = true;
    run.stage = session.CancelRun();
}

// The technician's part: open the port, press Start (or Reset), and follow
// the run until it ends, the time limit passes or an interrupt comes.
SessionRun DriveSession(const ConsoleOptions& options, const CImageInput& input,
                        const CUpdateApp& app, CConsoleView& view, ReportRow& row) {
    SessionRun run;
    UpdateSession session(app, view, view, platform::SystemClock());
    session.Initialize();
    run.request = RequestOf(options, input, app);
    const LinkSettings& link = run.request.link;
    const std::string device = DeviceOf(link, app);
    row.port = options.devices.empty() || !options.ports.empty() ? link.port : -1;
    row.device = device;
    row.station = run.request.station;
    // A fixed image is checked before the device is locked and the port
    // opened: a refused one leaves the PLC and its line alone.
    if (!session.CheckImageBeforeLink(run.request)) {
        run.portOpened = false;
        run.result = session.LastRunResult();
        run.facts = session.RunFactsNow();
        return run;
    }
    CDeviceLock lock;
    if (!lock.Take(platform::ResolvePort(link.port, link.device, app.m_strFolder),
                   run.lockRefusal)) {
        std::fprintf(stderr, "flashupdate-cli: %s\n", run.lockRefusal.c_str());
        run.portOpened = false;
        return run;
    }
    run.portOpened = session.OpenLink(run.request);
    if (!run.portOpened) {
        ExplainPortNotOpened(link, app, NetworkProblem(session));
    } else {
        session.StartRun(run.request);
        run.finished = view.Pump([&session] { return session.IsRunIdle(); },
                                 [] { return platform::InterruptRequested(); },
                                 std::chrono::seconds(options.maxSeconds));
    }
    StopIfInterrupted(session, view, run);
    session.ShutdownWorker();
    // A network connection that failed under the run: what the system said,
    // beside the run's own message.
    if (const std::string problem = NetworkProblem(session); run.portOpened && !problem.empty())
        std::fprintf(stderr, "flashupdate-cli: %s: %s\n", DeviceOf(link, app).c_str(),
                     problem.c_str());
    session.CloseLink();
    view.DropPending();  // tasks for a session that is going away
    run.result = session.LastRunResult();
    run.facts = session.RunFactsNow();
    // A run that never started reports the image it was given.
    if (run.facts.imageFile.empty()) run.facts.imageFile = run.request.imageFile;
    run.succeeded = session.AnyRunSucceeded();
    return run;
}

// The front end's own lines, beside the message boxes: to the observer, or
// printed.
void Say(IRunObserver* observer, const std::string& text) {
    if (observer != nullptr) {
        observer->OnMessage({text, "flashupdate-cli", platform::MessageIcon::None});
        return;
    }
    std::printf("[flashupdate-cli] %s\n", text.c_str());
    std::fflush(stdout);
}

// Quiet leaves out the messages that end no run (a reset run ends with one)
// and prints the success from the result (the view prints failures itself:
// a port that did not open is said once).
void PrintQuietEnd(const std::vector<platform::UserMessage>& shown, const SessionRun& run) {
    if (!shown.empty() && !run.result.Ended() && !run.interrupted &&
        !CConsoleView::IsFailure(shown.back()))
        std::printf("[%s] %s\n", shown.back().caption.c_str(), shown.back().text.c_str());
    if (run.result.Succeeded()) std::printf("[OK] %s\n", run.result.message.c_str());
}

struct Ending {
    ExitCode code;
    std::string text;  // the report's message when the run gave none
    RunOutcome outcome;
    RunReason reason = RunReason::kNone;
};

// How the run ends for the exit status, the report and the result event.
Ending EndingOf(const SessionRun& run, const ConsoleOptions& options, ReportRow& row,
                IRunObserver* observer) {
    if (run.interrupted) {
        row.message = std::string("Interrupted by ") + platform::InterruptName() + ". " +
                      StageAdvice(run.stage, run.request, run.facts.imageFile);
        Say(observer, row.message);
        return {kExitInterrupted, "", RunOutcome::kInterrupted};
    }
    if (!run.finished) {
        const std::string text = "no result within " + std::to_string(options.maxSeconds) + " s";
        Say(observer, text);
        return {kExitRetry, text, RunOutcome::kNoResult};
    }
    if (!run.lockRefusal.empty()) return {kExitRetry, run.lockRefusal, RunOutcome::kNotStarted};
    if (!run.portOpened && !run.result.Ended()) return {kExitRetry, "", RunOutcome::kNotStarted};
    if (!run.result.Ended()) {
        Say(observer, "the run stopped without a message");
        row.message.clear();
        return {kExitRetry, "the run stopped without a message", RunOutcome::kNoResult};
    }
    if (run.result.Succeeded() && options.detect && observer == nullptr)
        PrintDetected(run.result.facts);
    // The failure's message names what went wrong; this line says what it
    // left behind, so nobody walks away from a stopped PLC. (--events keeps
    // the result's message as its last message.)
    if (observer == nullptr && !run.result.Succeeded() && run.result.stage != RunStage::kNotTouched)
        Say(observer, StageAdvice(run.result.stage, run.request, run.facts.imageFile));
    return {ExitFor(run.result.reason), "",
            run.result.Succeeded() ? RunOutcome::kSucceeded : RunOutcome::kFailed,
            run.result.reason};
}

}  // namespace

ExitCode RunSingle(const ConsoleOptions& options, ReportRow& row, IRunObserver* observer,
                   RunEnd& end) {
    const auto start = std::chrono::steady_clock::now();
    row.started = UtcNow();
    auto finish = [&](ExitCode code, const std::string& message, RunOutcome outcome,
                      RunReason reason = RunReason::kNone) {
        row.exit = code;
        if (row.message.empty()) row.message = message;
        row.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        end.outcome = outcome;
        end.reason = reason;
        end.message = row.message;
        end.exitStatus = code;
        end.operation = row.operation;
        end.image = row.image;
        end.imageSha256 = row.imageSha256;
        end.imageSigner = row.imageSigner;
        return code;
    };
    auto refuse = [&](const PreflightResult& refusal) {
        std::fprintf(stderr, "flashupdate-cli: %s\n", refusal.message.c_str());
        row.message = refusal.message;
        return finish(refusal.code, refusal.message, RunOutcome::kNotStarted);
    };

    std::string folder = options.folder;
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
    row.operation = options.reset ? "reset" : RunOperationName(OperationOf(options).operation);
    if (const auto refusal = CheckProgramFolder(folder); refusal.code != kExitSuccess)
        return refuse(refusal);
    if (const auto refusal = CheckOutputFile(options.readFile); refusal.code != kExitSuccess)
        return refuse(refusal);
    CUpdateApp app;
    if (options.verbose)
        app.m_trace.SetEcho([](const char* text, std::size_t length) {
            std::fwrite(text, 1, length, stderr);
            std::fflush(stderr);
        });
    if (!app.StartUp(folder)) {
        std::fprintf(stderr, "flashupdate-cli: the program folder is not available\n");
        return finish(kExitBadSetup, "the program folder is not available",
                      RunOutcome::kNotStarted);
    }
    if (const auto refusal = CheckHandover(options, app); refusal.code != kExitSuccess) {
        app.ExitInstance(false);
        return refuse(refusal);
    }
    CImageInput input;  // lives until the run is over: it may hold a packed image
    if (!options.image.empty()) {
        const auto refusal =
            input.Prepare(options.image, app.m_strFolder, options.hasAddress, options.address,
                          options.rawAsIs, ApprovalOf(options, app));
        if (refusal.code != kExitSuccess) {
            app.ExitInstance(false);
            row.image = options.image;
            NoteGivenFile(input, row);
            return refuse(refusal);
        }
    }
    CConsoleView view(stdout);
    view.SetQuiet(options.quiet);
    view.SetProgressLines(options.progressLines);
    view.SetObserver(observer);
    const SessionRun run = DriveSession(options, input, app, view, row);
    // The hand-over's flag goes only after a run that took the hand-over.
    app.ExitInstance(run.succeeded && run.request.handover);
    // A run cut short has no result: the report gets what it learned so far.
    end.facts = run.result.Ended() ? run.result.facts : run.facts;
    FillFacts(end.facts, run.facts.imageFile, input, row);

    const auto shown = view.Messages();
    if (!shown.empty()) row.message = shown.back().text;
    if (observer == nullptr && options.quiet) PrintQuietEnd(shown, run);
    const Ending ending = EndingOf(run, options, row, observer);
    return finish(ending.code, ending.text, ending.outcome, ending.reason);
}
