#pragma once
// What the GUI tests need to drive the real FlashUpdate window: a private
// Xvfb server, child processes, xdotool clicks and keys, ImageMagick
// screenshots, and the program's layout dump (FU_DUMP_LAYOUT).
#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Scratch.h"

namespace gui {

// One control line of the layout dump.
struct DumpControl {
    int id = 0;
    std::string cls;
    std::string label;
    bool shown = false;
    bool enabled = false;
    int px[4] = {};  // x, y, width, height in pixels, relative to the client area
    int du[4] = {};  // the same in dialog units
    int screenX = 0, screenY = 0;
    std::map<std::string, std::string> extra;  // checked, value, items, text, ...
};

struct LayoutDump {
    std::map<std::string, std::string> dialog;
    std::vector<DumpControl> controls;
    const DumpControl* Find(int id) const;  // first with that id
    const DumpControl* FindLabel(const std::string& label) const;
};

std::optional<LayoutDump> ReadLayoutDump(const std::string& path);
std::vector<int> SplitInts(const std::string& text);  // "1,2,3" -> {1,2,3}

// A child process with its own environment additions; killed (SIGKILL after
// SIGTERM) by the destructor if still running.
class Process {
  public:
    Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();
    bool Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               const std::string& outputFile);
    // Waits up to timeoutMs; true when it ended, with its wait status.
    bool Wait(int timeoutMs, int* status = nullptr);
    bool Running();
    void Terminate(int timeoutMs = 10000);  // SIGTERM, then SIGKILL
    pid_t Pid() const { return m_pid; }

  private:
    pid_t m_pid = -1;
    bool m_ended = false;
    int m_status = 0;
};

// Runs a short command to its end in a process group of its own; returns
// its exit code (-1 when it was killed after timeoutMs) and its output.
int RunCommand(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               std::string* output = nullptr, int timeoutMs = 30000);

using testsupport::WaitUntil;

// A private X server started with -displayfd, so it picks a free display.
class Xvfb {
  public:
    ~Xvfb();
    bool Start(std::string* why);
    const std::string& Display() const { return m_display; }

  private:
    pid_t m_pid = -1;
    std::string m_display;
};

using testsupport::ReadFile;
using testsupport::WriteFile;

// The fixture: an X server, a program folder with a copy of FlashUpdate, and
// the helpers that drive the window through the real X server.
class GuiTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Copies the program (FlashUpdate or Update_TAM) into the program folder,
    // with the two libraries beside it; writes system_config.ini when given.
    void PrepareFolder(const std::string& systemConfig);
    // Starts the program from the program folder with the dump enabled.
    void StartProgram(const std::string& name = "FlashUpdate",
                      const std::vector<std::string>& arguments = {});
    std::optional<LayoutDump> Dump() const { return ReadLayoutDump(m_dumpPath); }
    // Waits until the dump satisfies the condition; the last dump read is kept.
    bool WaitDump(const std::function<bool(const LayoutDump&)>& condition, int timeoutMs,
                  LayoutDump* last = nullptr);
    std::string XWindow(const std::string& namePattern, int timeoutMs = 20000);
    bool Click(int controlId);
    bool Key(const std::string& windowPattern, const std::string& key);
    bool Screenshot(const std::string& windowPattern, const std::string& file);
    // The lines of the message box log, "<event>\t<caption>\t<icon>\t<text>".
    std::vector<std::string> Messages() const;
    bool WaitMessage(const std::string& line, int timeoutMs);
    // Waits for the box's log line "open\t<caption>\t<icon>\t<text>", presses
    // Return in it and waits for it to close.
    bool CloseMessage(const std::string& caption, const std::string& icon, const std::string& text,
                      int timeoutMs);
    // Waits for the program to end: false when it still runs after timeoutMs.
    // An end other than exit code 0 fails the test.
    bool WaitCleanExit(int timeoutMs = 30000);
    std::map<std::string, std::string> XEnv() const;

    static std::string ScreenshotDir();
    static bool Have(const std::string& program);

    Xvfb m_xvfb;
    std::optional<testsupport::Scratch> m_scratch;
    std::string m_folder;    // program folder, ends with '/'
    std::string m_dumpPath;  // layout dump of the running program
    // TMPDIR of the program (its trace socket), the program folder when
    // empty; a socket's path must be short.
    std::string m_tmpDir;
    Process m_program;
};

}  // namespace gui
