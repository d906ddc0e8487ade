// What the window shows around a run: the failure of a failed run and its
// clearing by the next Start, the device of the port that is open, and a
// run stopped by closing the window.
#include <chrono>
#include <filesystem>
#include <functional>

#include "tests/gui/GuiRunFixture.h"
#include "tests/support/PlcsimLog.h"

namespace gui {
namespace {

using Clock = std::chrono::steady_clock;

// Straight to the bootloader with a fixed image: the run reaches the
// programming within seconds, without the PLC's 20-second pause.
const char kBootloaderConfig[] = "[config]\nold18=yes\nbinfile=gui_image.bin\n";
const char kFailed[] = "Update Failed!";

std::string PortDevice(const LayoutDump& d) { return LabelOf(d, 1030); }

bool Shown(const LayoutDump& d) { return d.dialog.at("shown") == "1"; }

TEST_F(GuiRunTest, FailedRunShowsTheFailureUntilTheNextStart) {
    PrepareFolder(kBootloaderConfig);
    MakeImage("gui_image.bin", 32 * 1024);
    // The cable is pulled while the sectors are written.
    StartPlcsim(1, {"--start", "bootloader", "--pull-cable-after", "20000"});
    StartProgram();
    ASSERT_TRUE(Click(1001));  // Open
    ASSERT_TRUE(CloseMessage("OK", "information", "COMM port opend!", 60000))
        << ReadFile(m_folder + "program.log");
    ASSERT_TRUE(Click(1015));  // Start
    LayoutDump d;
    ASSERT_TRUE(WaitDump(
        [](const LayoutDump& d) { return LabelOf(d, 1020) == "Update......" && ProgressOf(d) > 0; },
        kRunTimeoutMs, &d));
    EXPECT_TRUE(IsPercentText(LabelOf(d, 1016))) << LabelOf(d, 1016);

    // While the failure's box is up the window shows it too: the Step text
    // says so, the bar is empty and no percentage is left beside it.
    ASSERT_TRUE(WaitMessage(std::string("open\tERR\terror\t") + kFailed, kRunTimeoutMs))
        << ReadFile(m_folder + "plcsim.log");
    ASSERT_TRUE(
        WaitDump([](const LayoutDump& d) { return LabelOf(d, 1020) == "Failed"; }, 30000, &d))
        << LabelOf(d, 1020);
    EXPECT_EQ(ProgressOf(d), 0);
    EXPECT_EQ(LabelOf(d, 1016), "");
    ASSERT_TRUE(CloseMessage("ERR", "error", kFailed, 30000));
    ASSERT_TRUE(WaitDump([](const LayoutDump& d) { return d.Find(1015)->enabled; }, 30000, &d));
    EXPECT_EQ(LabelOf(d, 1020), "Failed");  // it stays until the next run
    EXPECT_EQ(LabelOf(d, 1016), "");
    EXPECT_TRUE(Screenshot("^Update_ZAN$", ScreenshotDir() + "failed.png"));

    // The next Start clears it. The cable is still out, so that run fails too.
    ASSERT_TRUE(Click(1015));
    ASSERT_TRUE(WaitDump(
        [](const LayoutDump& d) {
            return LabelOf(d, 1020) == "Synchronize" && IsPercentText(LabelOf(d, 1016));
        },
        30000, &d))
        << LabelOf(d, 1020) << " " << LabelOf(d, 1016);
    ASSERT_TRUE(CloseMessage("ERR", "error", kFailed, kRunTimeoutMs))
        << ReadFile(m_folder + "program.log");
    ASSERT_TRUE(WaitDump([](const LayoutDump& d) { return LabelOf(d, 1020) == "Failed"; }, 30000));
    ASSERT_TRUE(Click(1));  // Exit
    ASSERT_TRUE(WaitCleanExit());
}

TEST_F(GuiRunTest, DeviceLabelFollowsThePortThatIsOpen) {
    PrepareFolder("");
    StartPlcsim(1);
    Process second, replacement;
    StartPlcsimAs(second, "plcsim2.log", 2, {});
    StartProgram();
    auto device = [&](int port) {  // what ports/comN leads to now
        return "ports/com" + std::to_string(port) + " -> " +
               std::filesystem::read_symlink(m_folder + "ports/com" + std::to_string(port))
                   .string();
    };
    auto labelIs = [&](const std::string& text) {
        LayoutDump d;
        const bool shown =
            WaitDump([&](const LayoutDump& d) { return PortDevice(d) == text; }, 30000, &d);
        EXPECT_TRUE(shown) << "label: \"" << PortDevice(d) << "\", expected \"" << text << "\"";
        return shown;
    };
    ASSERT_TRUE(WaitDump(
        [](const LayoutDump& d) {
            return Shown(d) && d.Find(1000)->extra.at("items").rfind("1|2", 0) == 0;
        },
        60000))
        << ReadFile(m_folder + "program.log");
    ASSERT_TRUE(labelIs(device(1)));

    // Port 1 opened and closed, then port 2 picked in the list (the wheel
    // turned over it) and opened.
    ASSERT_TRUE(Click(1001));
    ASSERT_TRUE(CloseMessage("OK", "information", "COMM port opend!", 60000));
    ASSERT_TRUE(Click(1002));  // Close
    LayoutDump d;
    ASSERT_TRUE(WaitDump([](const LayoutDump& d) { return d.Find(1000)->enabled; }, 30000, &d));
    const DumpControl* list = d.Find(1000);
    ASSERT_EQ(RunCommand({"xdotool", "mousemove", "--sync", std::to_string(list->screenX + 10),
                          std::to_string(list->screenY + list->px[3] / 2), "click", "5"},
                         XEnv()),
              0);
    ASSERT_TRUE(WaitDump(
        [](const LayoutDump& d) { return d.Find(1000)->extra.at("selection") == "1"; }, 30000));
    ASSERT_TRUE(Click(1001));
    ASSERT_TRUE(CloseMessage("OK", "information", "COMM port opend!", 60000));
    EXPECT_TRUE(labelIs(device(2)));
    ASSERT_TRUE(Click(1002));

    // Port 1 is picked again; then its link is made anew to another terminal
    // (a replugged adapter): the port opened is that one, and so is the label.
    list = d.Find(1000);
    ASSERT_EQ(RunCommand({"xdotool", "mousemove", "--sync", std::to_string(list->screenX + 10),
                          std::to_string(list->screenY + list->px[3] / 2), "click", "4"},
                         XEnv()),
              0);
    ASSERT_TRUE(labelIs(device(1)));
    const std::string before = device(1);
    // The new terminal is made while the old one still exists, so the two
    // differ; the old simulator's exit leaves the new link in place.
    StartPlcsimAs(replacement, "plcsim1b.log", 1, {});
    m_plcsim.Terminate(10000);
    ASSERT_NE(device(1), before);
    ASSERT_TRUE(Click(1001));
    ASSERT_TRUE(CloseMessage("OK", "information", "COMM port opend!", 60000));
    EXPECT_TRUE(labelIs(device(1)));

    // The pressed "Open" is disabled now; Escape still reaches the window.
    ASSERT_TRUE(Key("^Update_ZAN$", "Escape"));
    ASSERT_TRUE(WaitCleanExit());
}

// Sends the window the close request a window manager sends when its close
// box or Alt+F4 is used (no window manager runs under the test's X server).
const char kCloseRequest[] = R"(
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]
class XEvent(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                         ctypes.POINTER(XEvent)]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
display = x.XOpenDisplay(None)
if not display: sys.exit(2)
window = int(sys.argv[1])
event = XEvent()
event.xclient.type = 33  # ClientMessage
event.xclient.window = window
event.xclient.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
event.xclient.format = 32
event.xclient.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
ok = x.XSendEvent(display, window, 0, 0, ctypes.byref(event))
x.XCloseDisplay(display)  # flushes the request
sys.exit(0 if ok else 1)
)";

// An erase was followed by a copy of RAM into the flash.
bool FlashCopyBegun(const std::string& log) {
    const std::string received = testsupport::WireBytes(log).first;
    const std::size_t erase = received.find("<0D>E ");
    return erase != std::string::npos && received.find("<0D>C ", erase) != std::string::npos;
}

class GuiCloseDuringRunTest : public GuiRunTest {
  protected:
    // Starts a run that writes the flash slowly (the link paced at 38400
    // baud), closes the window with `close` while the sectors are written,
    // and checks that the program stops the run and exits at once.
    void CloseDuringProgramming(const std::function<bool()>& close) {
        PrepareFolder(kBootloaderConfig);
        MakeImage("gui_image.bin", 64 * 1024);
        // The trace channel's socket, in a folder with a short path.
        const testsupport::Scratch channel = testsupport::Scratch::InSystemTemp();
        m_tmpDir = channel.Path();
        Process viewer;
        ASSERT_TRUE(viewer.Start(
            {std::string(FU_BIN_DIR) + "traceview", "--once", "--output", m_folder + "trace.log"},
            {{"TMPDIR", m_tmpDir}}, m_folder + "traceview.log"));
        ASSERT_TRUE(WaitUntil(
            [&] {
                return ReadFile(m_folder + "traceview.log").find("traceview: serving") !=
                       std::string::npos;
            },
            30000));
        StartPlcsim(1, {"--start", "bootloader", "--baud", "38400", "--verbose"});
        StartProgram();
        ASSERT_TRUE(Click(1001));  // Open
        ASSERT_TRUE(CloseMessage("OK", "information", "COMM port opend!", 60000))
            << ReadFile(m_folder + "program.log");
        ASSERT_TRUE(Click(1015));  // Start
        ASSERT_TRUE(WaitDump([](const LayoutDump& d) { return LabelOf(d, 1020) == "Update......"; },
                             kRunTimeoutMs))
            << ReadFile(m_folder + "program.log");
        // The bar also moves while the model is read, before anything is
        // erased: the close waits for the first copy into the flash.
        const std::string simLog = m_folder + "plcsim.log";
        ASSERT_TRUE(WaitUntil([&] { return FlashCopyBegun(ReadFile(simLog)); }, kRunTimeoutMs))
            << ReadFile(m_folder + "program.log");

        // plcsim logs every byte it receives: the time its log last grew is
        // when the program last sent.
        std::size_t logSize = ReadFile(simLog).size();
        const auto asked = Clock::now();
        auto lastTraffic = asked;
        ASSERT_TRUE(close());
        const bool exited = WaitUntil(
            [&] {
                const std::size_t size = ReadFile(simLog).size();
                if (size != logSize) {
                    logSize = size;
                    lastTraffic = Clock::now();
                }
                return !m_program.Running();
            },
            30000, 20);
        const auto exitMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
        ASSERT_TRUE(exited) << "the program still runs " << exitMs << " ms after the close";
        ASSERT_TRUE(WaitCleanExit(0));
        const auto trafficMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(lastTraffic - asked).count();
        // A second, with room for a busy machine.
        EXPECT_LT(trafficMs, 3000) << "the link was still in use that long after the close";
        EXPECT_LT(exitMs, 10000);
        RecordProperty("stopped_after_ms", static_cast<int>(trafficMs));
        RecordProperty("exited_after_ms", static_cast<int>(exitMs));

        EXPECT_TRUE(viewer.Wait(30000));  // --once: ends with the updater
        const std::string trace = ReadFile(m_folder + "trace.log");
        EXPECT_NE(trace.find("window closed during the run: The PLC is in its bootloader with its "
                             "flash erased or partly written"),
                  std::string::npos)
            << trace.substr(trace.size() > 2000 ? trace.size() - 2000 : 0);
        // Nothing reaches plcsim once the program has gone, and the image was
        // not written to its end.
        EXPECT_EQ(ReadFile(simLog).size(), logSize);
        m_plcsim.Terminate(30000);
        const std::string flash = ReadFile(m_folder + "flash1.bin");
        EXPECT_NE(flash.substr(0, m_binary.size()).substr(0x20), m_binary.substr(0x20));
    }
};

TEST_F(GuiCloseDuringRunTest, EscapeStopsTheRunAndEndsTheProgram) {
    CloseDuringProgramming([this] { return Key("^Update_ZAN$", "Escape"); });
}

TEST_F(GuiCloseDuringRunTest, CloseRequestStopsTheRunAndEndsTheProgram) {
    if (!Have("python3")) GTEST_SKIP() << "python3 is not installed";
    CloseDuringProgramming([this] {
        const std::string window = XWindow("^Update_ZAN$");
        std::string output;
        const int status =
            window.empty() ? -1
                           : RunCommand({"python3", "-c", kCloseRequest, window}, XEnv(), &output);
        EXPECT_EQ(status, 0) << "window \"" << window << "\": " << output;
        return status == 0;
    });
}

}  // namespace
}  // namespace gui
