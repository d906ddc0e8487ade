#include "ui/console/MultiRun.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "platform/Interrupt.h"
#include "platform/PortAddress.h"
#include "platform/ProgramPath.h"
#include "ui/console/ChildProcess.h"
#include "ui/console/EventLines.h"
#include "ui/console/Preflight.h"
#include "ui/console/PrivateTemp.h"
#include "ui/console/ProgressLine.h"
#include "ui/console/RunReport.h"

namespace {

using Clock = std::chrono::steady_clock;

// A child that prints nothing for this long is taken as hung and ended: the
// slowest silent stretch of a healthy run (retries of a silent step during
// the repeat entry) is well below it.
constexpr auto kSilenceLimit = std::chrono::seconds(300);
constexpr auto kRedrawEvery = std::chrono::milliseconds(200);

struct Target {
    int port = -1;
    std::string device;
    std::string label;
    std::string reportPath;
    CChildProcess child;
    std::string pending;  // output not yet ended by a line end
    RunProgressView progress;
    bool progressShown = false;  // a bar was shown: the result ends it
    CProgressLogGate logGate;    // which of its progress lines a log shows
    std::string message;
    bool outputOpen = true;
    bool ended = false;
    int status = 0;
    std::string killedBecause;
    std::string started;
    Clock::time_point start, lastOutput, end;
};

std::vector<std::string> ChildArguments(const ConsoleOptions& o, const Target& t) {
    std::vector<std::string> argv = {platform::ProgramPath()};
    auto add = [&argv](const char* name, const std::string& value) {
        argv.push_back(name);
        argv.push_back(value);
    };
    if (t.port >= 0) add("--port", std::to_string(t.port));
    if (!t.device.empty()) add("--device", t.device);
    if (!o.folder.empty()) add("--folder", o.folder);
    if (!o.image.empty()) add("--image", o.image);
    if (o.hasAddress) add("--address", std::to_string(o.address));
    if (o.baud > 0) add("--baud", std::to_string(o.baud));
    if (o.station > 0) add("--station", std::to_string(o.station));
    if (o.keepData >= 0) add("--keep-data", o.keepData == 1 ? "yes" : "no");
    if (o.ispCommand >= 0) add("--isp-command", o.ispCommand == 1 ? "on" : "off");
    if (o.maxSeconds > 0) add("--max-seconds", std::to_string(o.maxSeconds));
    if (o.skipIfVersion >= 0) add("--skip-if-version", std::to_string(o.skipIfVersion));
    if (o.reset) argv.push_back("--reset");
    if (o.verify >= 0) argv.push_back(o.verify == 1 ? "--verify" : "--no-verify");
    if (o.largeBlocks >= 0)
        argv.push_back(o.largeBlocks == 1 ? "--large-blocks" : "--no-large-blocks");
    if (o.ramFlasher >= 0) argv.push_back(o.ramFlasher == 1 ? "--ram-flasher" : "--no-ram-flasher");
    if (o.ramFlasherBaud > 0) add("--ram-flasher-baud", std::to_string(o.ramFlasherBaud));
    if (o.rawAsIs) argv.push_back("--raw-image-as-is");
    if (!o.expectSha256.empty()) add("--expect-sha256", o.expectSha256);
    if (o.ifDifferent) argv.push_back("--if-different");
    if (o.startAfter) argv.push_back("--start-after");
    // A hand-over names one port and one PLC: no child may take it over.
    argv.push_back("--no-handover");
    argv.push_back("--events");
    add("--report", t.reportPath);
    return argv;
}

// The PLC's bar as a single run shows it, with the message that ended it.
std::string StatusLine(const Target& t) {
    RunProgressView progress = t.progress;
    // A child that ended without saying how (a crash, a kill) stopped there.
    if (t.ended && progress.state == RunProgressView::State::kRunning)
        progress.state = RunProgressView::State::kStopped;
    char label[64];
    std::snprintf(label, sizeof label, "%-16s ", t.label.c_str());
    // Once it ended, its message takes the room of the bytes and the rate.
    const std::string note = t.ended && !t.message.empty() ? "  " + t.message : "";
    const std::size_t room = kProgressColumns - std::strlen(label);
    std::string line =
        label +
        FormatProgress(progress, 12, std::max<std::size_t>(30, room - std::min(room, note.size())));
    line += note;
    if (line.size() > kProgressColumns) line.resize(kProgressColumns);
    return line;
}

class Display {
  public:
    explicit Display(std::FILE* out) : m_out(out), m_tty(isatty(fileno(out)) != 0) {}

    // A line of a child's output: in a log as it comes, with the PLC's
    // label; of its progress only what a single run's log would show, and
    // its bar once more when the result says how it ended.
    void Line(Target& t, const std::string& line, const ChildLine& parsed) {
        if (m_tty || parsed.kind == ChildLine::kEvent) return;
        if (parsed.kind == ChildLine::kProgress || parsed.kind == ChildLine::kResult) {
            if (!t.progressShown || !t.logGate.Pass(t.progress)) return;
            std::fprintf(m_out, "%s: %s\n", t.label.c_str(),
                         FormatProgress(t.progress, 20).c_str());
        } else if (parsed.kind == ChildLine::kMessage) {
            std::fprintf(m_out, "%s: [%s] %s\n", t.label.c_str(), parsed.caption.c_str(),
                         parsed.text.c_str());
        } else {
            std::fprintf(m_out, "%s: %s\n", t.label.c_str(), line.c_str());
        }
        std::fflush(m_out);
    }

    // On a terminal the block of progress lines is redrawn in place, when
    // something changed and at most every kRedrawEvery (always when forced).
    void Redraw(const std::vector<std::unique_ptr<Target>>& targets, bool changed, bool force) {
        m_dirty |= changed;
        if (!m_tty || !(m_dirty || force)) return;
        const auto now = Clock::now();
        if (!force && now - m_lastDraw < kRedrawEvery) return;
        m_lastDraw = now;
        m_dirty = false;
        if (m_drawn > 0) std::fprintf(m_out, "\x1b[%dA", m_drawn);
        for (const auto& t : targets) std::fprintf(m_out, "\r%s\x1b[K\n", StatusLine(*t).c_str());
        m_drawn = static_cast<int>(targets.size());
        std::fflush(m_out);
    }

  private:
    std::FILE* m_out;
    bool m_tty;
    int m_drawn = 0;
    bool m_dirty = true;
    Clock::time_point m_lastDraw{};
};

// Reads what the child wrote; false when nothing came.
bool TakeOutput(Target& t, Display& display) {
    std::string chunk;
    t.outputOpen = t.child.ReadAvailable(chunk);
    if (chunk.empty()) return false;
    t.lastOutput = Clock::now();
    t.pending += chunk;
    for (auto eol = t.pending.find('\n'); eol != std::string::npos; eol = t.pending.find('\n')) {
        std::string line = t.pending.substr(0, eol);
        t.pending.erase(0, eol + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const ChildLine parsed = ParseChildLine(line);
        // The last message box stands for the result until the result comes.
        if (parsed.kind == ChildLine::kMessage) t.message = parsed.text;
        if (parsed.kind == ChildLine::kProgress) {
            t.progress = parsed.progress;
            t.progressShown = true;
        }
        if (parsed.kind == ChildLine::kResult) {
            t.message = parsed.text;
            t.progress.state = parsed.outcome == "success"   ? RunProgressView::State::kDone
                               : parsed.outcome == "failure" ? RunProgressView::State::kFailed
                                                             : RunProgressView::State::kStopped;
        }
        display.Line(t, line, parsed);
    }
    return true;
}

// The child's own report row, or one written here when it left none (it
// crashed or was ended as hung).
std::string ReportLine(const Target& t, const ConsoleOptions& o) {
    std::ifstream in(t.reportPath);
    std::string line;
    if (t.status < 128 && t.killedBecause.empty() && std::getline(in, line) && !line.empty())
        return line;
    ReportRow row;
    row.port = t.port;
    row.device = platform::ResolvePort(t.port, t.device, o.folder).device;
    row.station = o.station > 0 ? o.station : 1;
    row.exit = kExitRetry;
    row.message = !t.killedBecause.empty() ? t.killedBecause
                                           : "the updater process ended without a result (status " +
                                                 std::to_string(t.status) + ")";
    row.started = t.started;
    row.seconds = std::chrono::duration<double>(t.end - t.start).count();
    return ToJsonLine(row);
}

ExitCode ExitOf(const Target& t) {
    if (!t.killedBecause.empty()) return kExitRetry;
    switch (t.status) {
        case kExitSuccess:
        case kExitRetry:
        case kExitBadSetup:
        case kExitFailed:
        case kExitInterrupted:
            return static_cast<ExitCode>(t.status);
        default:
            return kExitRetry;  // crashed: nothing says the next try fails too
    }
}

}  // namespace

ChildLine ParseChildLine(const std::string& line) {
    ChildLine parsed;
    const auto event = nlohmann::json::parse(line, nullptr, false);
    if (!event.is_object() || !event.contains("event") || !event["event"].is_string())
        return parsed;
    // A field of the wrong type makes the line the child's text, as any other.
    try {
        const std::string kind = event["event"];
        if (kind == "progress") {
            RunProgressView& p = parsed.progress;
            p.phase = RunPhaseFromKey(event.value("phase", ""));
            p.fraction = std::clamp(event.value("percent", 0.0) / 100, 0.0, 1.0);
            p.bytesDone = event.value("bytes_done", std::uint64_t{0});
            p.bytesTotal = event.value("bytes_total", std::uint64_t{0});
            p.bytesPerSecond = event.value("rate", 0.0);
            const auto left = event.find("seconds_left");
            p.secondsLeft = left != event.end() && left->is_number() ? left->get<double>() : -1;
            p.seconds = event.value("seconds", 0.0);
            parsed.kind = ChildLine::kProgress;
        } else if (kind == "message") {
            parsed.caption = EventBytes(event.value("caption", ""));
            parsed.text = EventBytes(event.value("text", ""));
            parsed.kind = ChildLine::kMessage;
        } else if (kind == "result") {
            parsed.outcome = event.value("outcome", "");
            parsed.text = EventBytes(event.value("message", ""));
            parsed.kind = ChildLine::kResult;
        } else {
            parsed.kind = ChildLine::kEvent;
        }
    } catch (const nlohmann::json::exception&) {
        return ChildLine{};
    }
    return parsed;
}

namespace {

// One look at a child: its output, the silence and time limits, its end.
// True when output came; *ended is set when it ended now.
bool WatchTarget(Target& t, Display& display, Clock::duration hardLimit, bool* ended) {
    const bool heard = t.outputOpen && TakeOutput(t, display);
    const auto now = Clock::now();
    if (t.killedBecause.empty() && now - t.lastOutput > kSilenceLimit) {
        t.killedBecause =
            "no output for " +
            std::to_string(
                std::chrono::duration_cast<std::chrono::seconds>(kSilenceLimit).count()) +
            " s: the updater process was ended";
        t.child.Kill();
    } else if (t.killedBecause.empty() && now - t.start > hardLimit) {
        t.killedBecause = "no result in time: the updater process was ended";
        t.child.Kill();
    }
    int status = 0;
    if (!t.outputOpen && t.child.HasEnded(status)) {
        t.ended = *ended = true;
        t.status = status;
        t.end = Clock::now();
        if (!t.killedBecause.empty())
            t.message = t.killedBecause;
        else if (status >= 128)
            t.message = "the updater process crashed";
    }
    return heard;
}

}  // namespace

namespace {

// The checks every child would make before its port opens, made once before
// any child starts.
PreflightResult CheckSeveral(const ConsoleOptions& options) {
    std::string folder = options.folder.empty() ? platform::ProgramFolder() : options.folder;
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
    if (const auto refusal = CheckProgramFolder(folder); refusal.code != kExitSuccess)
        return refusal;
    return CheckReportFile(options.report);
}

}  // namespace

ExitCode RunSeveral(const ConsoleOptions& options, std::FILE* out) {
    if (const auto refusal = CheckSeveral(options); refusal.code != kExitSuccess) {
        std::fprintf(stderr, "flashupdate-cli: %s\n", refusal.message.c_str());
        return refusal.code;
    }
    // Each PLC's process writes its report row into a file of this run's
    // own folder, made before the process starts.
    std::string scratch;
    if (!MakePrivateTempFolder(scratch)) {
        std::fprintf(stderr,
                     "flashupdate-cli: no folder for the PLCs' reports can be made in the "
                     "system's temporary folder (TMPDIR, TEMP). Nothing was sent to the PLCs.\n");
        return kExitBadSetup;
    }
    std::vector<std::unique_ptr<Target>> targets;
    auto addTarget = [&](int port, const std::string& device) {
        auto t = std::make_unique<Target>();
        t->port = port;
        t->device = device;
        t->label = device.empty() ? "port " + std::to_string(port) : device;
        t->reportPath =
            (std::filesystem::path(scratch) / (std::to_string(targets.size()) + ".jsonl")).string();
        if (!CreateNewPrivateFile(t->reportPath))
            t->killedBecause = "its report file cannot be made";
        targets.push_back(std::move(t));
    };
    for (const int port : options.ports) addTarget(port, "");
    for (const auto& device : options.devices) addTarget(-1, device);

    for (auto& t : targets) {
        t->start = t->lastOutput = Clock::now();
        t->started = UtcNow();
        if (t->killedBecause.empty() && !t->child.Start(ChildArguments(options, *t)))
            t->killedBecause = "the updater process could not be started";
        if (!t->killedBecause.empty()) {
            t->ended = true;
            t->outputOpen = false;
            t->end = t->start;
            t->message = t->killedBecause;
        }
    }

    Display display(out);
    const auto hardLimit = options.maxSeconds > 0
                               ? std::chrono::seconds(options.maxSeconds) + std::chrono::seconds(60)
                               : Clock::duration::max();
    bool interrupted = false;
    for (;;) {
        // Ctrl-C or SIGTERM: every child stops its own run, says where its
        // PLC is and ends; the summary follows as usual.
        if (!interrupted && platform::InterruptRequested()) {
            interrupted = true;
            for (auto& t : targets)
                if (!t->ended) t->child.Interrupt();
        }
        bool busy = false;
        bool heard = false;
        bool ended = false;
        for (auto& t : targets) {
            if (t->ended) continue;
            heard |= WatchTarget(*t, display, hardLimit, &ended);
            busy |= !t->ended;
        }
        display.Redraw(targets, heard || ended, !busy);
        if (!busy) break;
        if (!heard) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    ExitCode worst = kExitSuccess;
    std::fprintf(out, "\n%-16s %-11s %8s  %s\n", "PLC", "result", "seconds", "message");
    for (const auto& t : targets) {
        const ExitCode code = ExitOf(*t);
        worst = WorstExit(worst, code);
        std::fprintf(out, "%-16s %-11s %8.1f  %s\n", t->label.c_str(), ExitName(code),
                     std::chrono::duration<double>(t->end - t->start).count(), t->message.c_str());
        if (!options.report.empty()) {
            std::string error;
            if (!AppendReportLine(options.report, ReportLine(*t, options), error)) {
                std::fprintf(stderr, "flashupdate-cli: cannot write the report %s: %s\n",
                             options.report.c_str(), error.c_str());
                worst = WorstExit(worst, kExitBadSetup);
            }
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
    std::fflush(out);
    return interrupted ? WorstExit(worst, kExitInterrupted) : worst;
}
