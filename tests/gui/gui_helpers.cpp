/*
 * Helpers for GUI tests that run the built program under a private Xvfb server, drive it with
 * xdotool and import, and read back what it reports. The program writes a layout dump and a
 * message log into its folder; ReadLayoutDump parses the dump into a LayoutDump, and the GuiTest
 * polling helpers reread both files until a condition holds. Process owns one spawned child and
 * caches its wait status. GuiTest::SetUp must succeed before PrepareFolder and StartProgram. Only
 * after that do Click, Key, Screenshot and the message helpers have a window to act on.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/Terminal.h"
#include "tests/gui/GuiHarness.h"

namespace fs = std::filesystem;

namespace gui {

namespace {

// getline yields no trailing empty part, so "a,b," splits into {"a","b"} and an empty text into no
// parts at all.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

// Every program the GUI tests start runs in its own process group, so that
// a terminal's signals do not reach it twice.
pid_t Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            int stdoutFd, int stderrFd) {
    testsupport::SpawnOptions options;
    options.stdoutFd = stdoutFd;
    options.stderrFd = stderrFd;
    options.env = env;
    options.ownProcessGroup = true;
    return testsupport::Spawn(argv, options);
}

using testsupport::WaitPid;

}  // namespace

// Returns the first control with that id; the pointer points into controls and is only valid while
// that vector is unchanged.
const DumpControl* LayoutDump::Find(int id) const {
    for (const auto& c : controls)
        if (c.id == id) return &c;
    return nullptr;
}

const DumpControl* LayoutDump::FindLabel(const std::string& label) const {
    for (const auto& c : controls)
        if (c.label == label) return &c;
    return nullptr;
}

// atoi turns a non-numeric part into 0, so "10,x,40" gives {10,0,40}; an empty text gives an empty
// vector.
std::vector<int> SplitInts(const std::string& text) {
    std::vector<int> out;
    for (const auto& part : Split(text, ',')) out.push_back(std::atoi(part.c_str()));
    return out;
}

// Each line is a kind field followed by tab-separated key=value fields; a field without '=' is
// dropped, and a repeated key keeps its last value.
std::optional<LayoutDump> ReadLayoutDump(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    LayoutDump dump;
    std::string line;
    while (std::getline(in, line)) {
        const auto fields = Split(line, '\t');
        if (fields.empty()) continue;
        std::map<std::string, std::string> values;
        for (size_t i = 1; i < fields.size(); ++i) {
            const auto eq = fields[i].find('=');
            if (eq != std::string::npos) values[fields[i].substr(0, eq)] = fields[i].substr(eq + 1);
        }
        if (fields[0] == "dialog") {
            dump.dialog = values;
        } else if (fields[0] == "control") {
            DumpControl c;
            // operator[] inserts a missing key as empty, so a missing id reads as 0 and missing
            // flags as false; those empty keys also end up in extra.
            c.id = std::atoi(values["id"].c_str());
            c.cls = values["class"];
            c.label = values["label"];
            c.shown = values["shown"] == "1";
            c.enabled = values["enabled"] == "1";
            const auto px = SplitInts(values["px"]);
            const auto du = SplitInts(values["du"]);
            const auto screen = SplitInts(values["screen"]);
            // Malformed geometry rejects the whole dump, so a half-written file reads as absent
            // and the polling callers simply try again.
            if (px.size() != 4 || du.size() != 4 || screen.size() != 2) return std::nullopt;
            for (int i = 0; i < 4; ++i) {
                c.px[i] = px[i];
                c.du[i] = du[i];
            }
            c.screenX = screen[0];
            c.screenY = screen[1];
            c.extra = values;
            dump.controls.push_back(c);
        }
    }
    // A file with no dialog line, such as an empty one, counts as no dump.
    if (dump.dialog.empty()) return std::nullopt;
    return dump;
}

Process::~Process() { Terminate(5000); }

bool Process::Start(const std::vector<std::string>& argv,
                    const std::map<std::string, std::string>& env, const std::string& outputFile) {
    // One descriptor serves both stdout and stderr, so the two streams interleave in a single log
    // file.
    const int fd = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    m_pid = Spawn(argv, env, fd, fd);
    if (fd >= 0) close(fd);
    // Cleared so that a restarted Process waits for its new child rather than reporting the old
    // exit.
    m_ended = false;
    return m_pid > 0;
}

// A never-started process counts as ended. Once ended, the cached status is returned and the pid
// is not waited on again.
bool Process::Wait(int timeoutMs, int* status) {
    if (m_pid <= 0) return true;
    if (!m_ended && WaitPid(m_pid, timeoutMs, &m_status)) m_ended = true;
    if (m_ended && status) *status = m_status;
    return m_ended;
}

// Polls with a zero timeout, so it never blocks.
bool Process::Running() { return m_pid > 0 && !Wait(0); }

// SIGTERM first; if the child has not ended within timeoutMs, SIGKILL and up to 10 s more.
void Process::Terminate(int timeoutMs) {
    if (m_pid <= 0 || m_ended) return;
    kill(m_pid, SIGTERM);
    if (!Wait(timeoutMs)) {
        kill(m_pid, SIGKILL);
        Wait(10000);
    }
}

int RunCommand(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               std::string* output, int timeoutMs) {
    testsupport::SpawnOptions options;
    options.env = env;
    options.ownProcessGroup = true;
    const testsupport::RunResult run = testsupport::Run(argv, timeoutMs, options);
    if (output) *output = run.output;
    return run.status;
}

// Same escalation as Process::Terminate: 10 s after SIGTERM, then SIGKILL and 5 s.
Xvfb::~Xvfb() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        if (!WaitPid(m_pid, 10000, &status)) {
            kill(m_pid, SIGKILL);
            WaitPid(m_pid, 5000, &status);
        }
    }
}

// Xvfb picks a free display and reports its number through the pipe; a report of "99\n" becomes
// ":99". The reply must arrive within 30 s.
bool Xvfb::Start(std::string* why) {
    if (access("/usr/bin/Xvfb", X_OK) != 0) {
        *why = "Xvfb is not installed";
        return false;
    }
    int fds[2];
    if (pipe(fds) != 0) {
        *why = "no pipe";
        return false;
    }
    // The write end stays open across exec: Xvfb writes its display number
    // to it once it accepts connections.
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    m_pid = Spawn({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                   "1024x768x24", "-nolisten", "tcp", "-noreset"},
                  {}, devnull, devnull);  // fds[1] is inherited as it is
    // The parent drops its copy of the write end, so only Xvfb holds it and the read can see end
    // of file if Xvfb exits.
    close(fds[1]);
    if (devnull >= 0) close(devnull);
    if (m_pid <= 0) {
        close(fds[0]);
        *why = "Xvfb could not be started";
        return false;
    }
    std::string number;
    testsupport::ReadUntil(fds[0], &number, testsupport::NowMs() + 30000,
                           [&] { return number.find('\n') != std::string::npos; });
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        *why = "Xvfb did not report a display";
        return false;
    }
    m_display = ":" + number.substr(0, number.find('\n'));
    return true;
}

// ---- fixture ----------------------------------------------------------------

bool GuiTest::Have(const std::string& program) {
    // Only these three fixed directories are searched, not PATH.
    for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"})
        if (access((std::string(dir) + program).c_str(), X_OK) == 0) return true;
    return false;
}

std::string GuiTest::ScreenshotDir() {
    // The build folder: FU_BIN_DIR is <build>/bin/.
    const std::string dir = fs::path(FU_BIN_DIR).parent_path().parent_path() / "screenshots";
    fs::create_directories(dir);
    return dir + "/";
}

// Each missing piece skips the test rather than failing it, checked in order: sanitizer, built
// binary, tools, X server. The scratch folder is only made once all of them are present.
void GuiTest::SetUp() {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "GUI tests do not run under ThreadSanitizer: GTK and GLib are not "
                    "instrumented and their threads make TSan report races inside them";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "GUI tests do not run under ThreadSanitizer (uninstrumented GTK)";
#endif
#endif
    if (access((std::string(FU_BIN_DIR) + "FlashUpdate").c_str(), X_OK) != 0)
        GTEST_SKIP() << "FlashUpdate was not built (wxWidgets missing)";
    for (const char* tool : {"xdotool", "import"})
        if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
    std::string why;
    if (!m_xvfb.Start(&why)) GTEST_SKIP() << "no X server: " << why;

    m_scratch.emplace("program");
    m_folder = m_scratch->Path();
    m_dumpPath = m_folder + "layout.txt";
}

void GuiTest::TearDown() {
    m_program.Terminate(5000);
    if (HasFailure() && m_scratch) m_scratch->Keep();  // for a look at the logs
}

// A hard link is tried first and a copy is the fallback; a file absent from the build folder is
// skipped.
void GuiTest::PrepareFolder(const std::string& systemConfig) {
    // A copy, so that the program takes this folder as its own.
    for (const char* name : {"FlashUpdate", "Update_TAM", "libCodeBook.so", "libZANUpdate.so"}) {
        const fs::path from = fs::path(FU_BIN_DIR) / name;
        if (!fs::exists(from)) continue;
        std::error_code ec;
        fs::create_hard_link(from, fs::path(m_folder) / name, ec);
        if (ec)
            fs::copy_file(from, fs::path(m_folder) / name, fs::copy_options::overwrite_existing);
    }
    if (!systemConfig.empty()) WriteFile(m_folder + "system_config.ini", systemConfig);
}

// The program, xdotool and import all get these same variables, so they all talk to the test's own
// Xvfb.
std::map<std::string, std::string> GuiTest::XEnv() const {
    return {{"DISPLAY", m_xvfb.Display()},
            {"GDK_BACKEND", "x11"},
            {"NO_AT_BRIDGE", "1"},
            {"XAUTHORITY", "/dev/null"}};
}

void GuiTest::StartProgram(const std::string& name, const std::vector<std::string>& arguments) {
    auto env = XEnv();
    env["FU_DUMP_LAYOUT"] = m_dumpPath;
    // The trace socket lives in TMPDIR; each test has its own.
    env["TMPDIR"] = m_tmpDir.empty() ? m_folder : m_tmpDir;
    // GTK, GLib and fontconfig keep caches until exit; only the program's own
    // leaks matter.
    env["LSAN_OPTIONS"] =
        "suppressions=" + std::string(FU_SOURCE_DIR) + "tests/gui/lsan.supp:print_suppressions=0";
    std::vector<std::string> argv{m_folder + name};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // ASSERT_TRUE returns from this function on failure, so the caller's test continues unless it
    // checks for the failure itself.
    ASSERT_TRUE(m_program.Start(argv, env, m_folder + "program.log"));
}

// Polls every 100 ms. last receives each dump that parsed, even when the condition fails, so after
// a timeout the caller still sees the latest state.
bool GuiTest::WaitDump(const std::function<bool(const LayoutDump&)>& condition, int timeoutMs,
                       LayoutDump* last) {
    return WaitUntil(
        [&] {
            auto dump = Dump();
            if (!dump) return false;
            if (last) *last = *dump;
            return condition(*dump);
        },
        timeoutMs, 100);
}

std::string GuiTest::XWindow(const std::string& namePattern, int timeoutMs) {
    std::string id;
    WaitUntil(
        [&] {
            std::string out;
            if (RunCommand({"xdotool", "search", "--onlyvisible", "--name", namePattern}, XEnv(),
                           &out) != 0)
                return false;
            std::istringstream in(out);
            // Takes the first whitespace-separated id that xdotool printed; if none is printed, id
            // stays empty and the poll goes on.
            return static_cast<bool>(in >> id);
        },
        timeoutMs, 200);
    return id;
}

// Clicks the centre of the control: at screen (100,200) with a pixel size of 80x30, the click
// lands at (140,215).
bool GuiTest::Click(int controlId) {
    LayoutDump dump;
    const bool ready = WaitDump(
        [&](const LayoutDump& d) {
            const DumpControl* c = d.Find(controlId);
            return c && c->shown && c->enabled;
        },
        20000, &dump);
    if (!ready) return false;
    // The match cannot be null, because the condition found it in this same dump.
    const DumpControl* c = dump.Find(controlId);
    const int x = c->screenX + c->px[2] / 2;
    const int y = c->screenY + c->px[3] / 2;
    return RunCommand({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y),
                       "click", "1"},
                      XEnv()) == 0;
}

bool GuiTest::Key(const std::string& windowPattern, const std::string& key) {
    const std::string window = XWindow(windowPattern);
    if (window.empty()) return false;
    // No window manager runs: the focus is given to the window directly.
    return RunCommand({"xdotool", "windowfocus", "--sync", window, "key", "--clearmodifiers", key},
                      XEnv()) == 0;
}

bool GuiTest::Screenshot(const std::string& windowPattern, const std::string& file) {
    const std::string window = XWindow(windowPattern);
    if (window.empty()) return false;
    // Counts as success only if import exits with 0 and the file exists.
    return RunCommand({"import", "-window", window, file}, XEnv()) == 0 && fs::exists(file);
}

std::vector<std::string> GuiTest::Messages() const {
    std::vector<std::string> lines;
    // Each line is event, caption, icon and text joined by tabs, for example
    // "open\tOK\tinformation\t...".
    std::istringstream in(ReadFile(m_dumpPath + ".messages"));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

bool GuiTest::WaitMessage(const std::string& line, int timeoutMs) {
    return WaitUntil(
        [&] {
            for (const auto& l : Messages())
                if (l == line) return true;
            return false;
        },
        timeoutMs, 100);
}

bool GuiTest::CloseMessage(const std::string& caption, const std::string& icon,
                           const std::string& text, int timeoutMs) {
    const std::string tail = "\t" + caption + "\t" + icon + "\t" + text;
    auto count = [&](const std::string& event) {
        int n = 0;
        // Only exact matches count; the bool adds 0 or 1.
        for (const auto& l : Messages()) n += l == event + tail;
        return n;
    };
    // A box is open when it was logged as opened more often than as closed.
    if (!WaitUntil([&] { return count("open") > count("closed"); }, timeoutMs, 100)) return false;
    // Taken before the key press: with two opens and one close logged, the wait below needs two
    // closes.
    const int opened = count("open");
    // The box's own window carries the caption as its title.
    if (!Key("^" + caption + "$", "Return")) return false;
    return WaitUntil([&] { return count("closed") >= opened; }, 20000, 100);
}

bool GuiTest::WaitCleanExit(int timeoutMs) {
    int status = -1;
    if (!m_program.Wait(timeoutMs, &status)) return false;
    // EXPECT records a failed or non-zero exit without aborting, and true is still returned
    // because the process did end.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    return true;
}

}  // namespace gui
