// Whole updates through the real window: FlashUpdate (or Update_TAM) under
// Xvfb against plcsim on a pseudo-terminal, clicked by xdotool, and the
// unattended hand-over from a flag file.
#include <sys/wait.h>

#include <ctime>
#include <filesystem>
#include <thread>

#include "tests/gui/GuiRunFixture.h"

namespace fs = std::filesystem;

namespace gui {
namespace {

TEST_F(GuiRunTest, UpdateThroughTheWindow) {
    PrepareFolder("[config]\nbinfile=gui_image.bin\n");
    MakeImage("gui_image.bin", 12 * 1024);
    // COM1: the lowest port number, so the list selects it first whatever
    // other ports the machine has. Paced at 38400 baud, the sectors take a
    // few seconds to write: the programming screenshot catches them.
    StartPlcsim(1, {"--baud", "38400"});
    StartProgram();
    ASSERT_TRUE(WaitDump(
        [](const LayoutDump& d) {
            const DumpControl* port = d.Find(1000);
            const std::string items = port ? port->extra.at("items") : "";
            return d.dialog.at("shown") == "1" && port && port->extra.at("selection") == "0" &&
                   (items == "1" || items.rfind("1|", 0) == 0);
        },
        60000))
        << ReadFile(m_folder + "program.log");

    ASSERT_TRUE(Click(1001));  // Open
    // The manual shows each stage (scripts/docshots.sh copies the pictures).
    EXPECT_TRUE(WaitMessage("open\tOK\tinformation\tCOMM port opend!", 30000));
    EXPECT_TRUE(Screenshot("^OK$", ScreenshotDir() + "port-open.png"));
    ASSERT_TRUE(CloseMessage("OK", "information", "COMM port opend!", 30000));
    ASSERT_TRUE(Click(1015));  // Start

    // The pause after the PLC's enter-ISP order: Step text and a rising bar.
    LayoutDump d;
    ASSERT_TRUE(WaitDump(
        [](const LayoutDump& d) {
            return LabelOf(d, 1020) == "Isp Wait......" && ProgressOf(d) >= 10 &&
                   ProgressOf(d) <= 90;
        },
        kRunTimeoutMs, &d))
        << ReadFile(m_folder + "program.log");
    EXPECT_TRUE(IsPercentText(LabelOf(d, 1016))) << LabelOf(d, 1016);
    // While the run goes on, the buttons that would disturb it are off.
    EXPECT_FALSE(d.Find(1015)->enabled);
    EXPECT_FALSE(d.Find(1)->enabled);
    EXPECT_TRUE(Screenshot("^Update_ZAN$", ScreenshotDir() + "update.png"));
    // The worker's progress messages reach the window in posting order: the
    // bar only climbs during the pause.
    int last = ProgressOf(d);
    const int during = last;
    bool monotonic = true;
    std::string seen = std::to_string(last);
    WaitUntil(
        [&] {
            auto now = Dump();
            if (!now || LabelOf(*now, 1020) != "Isp Wait......") return true;
            monotonic = monotonic && ProgressOf(*now) >= last;
            last = ProgressOf(*now);
            seen += " " + std::to_string(last);
            return false;
        },
        3000, 50);
    EXPECT_TRUE(monotonic) << "progress seen during the pause: " << seen;
    ASSERT_TRUE(WaitDump([&](const LayoutDump& d) { return ProgressOf(d) > during; }, 30000));

    ASSERT_TRUE(WaitDump(
        [](const LayoutDump& d) {
            return LabelOf(d, 1020) == "Update......" && ProgressOf(d) >= 20;
        },
        kRunTimeoutMs));
    EXPECT_TRUE(Screenshot("^Update_ZAN$", ScreenshotDir() + "programming.png"));
    EXPECT_TRUE(WaitMessage(std::string("open\tOK\tnone\t") + kSucceeded, kRunTimeoutMs));
    EXPECT_TRUE(Screenshot("^OK$", ScreenshotDir() + "success.png"));
    ASSERT_TRUE(CloseMessage("OK", "none", kSucceeded, kRunTimeoutMs))
        << ReadFile(m_folder + "program.log");
    // Idle after the success: a full bar and no percentage beside it.
    ASSERT_TRUE(WaitDump([](const LayoutDump& d) { return d.Find(1)->enabled; }, 30000, &d));
    EXPECT_EQ(ProgressOf(d), 100);
    EXPECT_EQ(LabelOf(d, 1016), "");
    EXPECT_FALSE(HasMessage("Update Failed!"));

    ASSERT_TRUE(Click(1));  // Exit
    ASSERT_TRUE(WaitCleanExit());
    ExpectFlashIsImage(1);
}

TEST_F(GuiRunTest, WorkerMessageBoxHoldsTheRunUntilClosed) {
    // No image is known for the PLC's model: the link worker reports it while
    // it handles the PLC's model reply, and must wait until the user has
    // closed the box.
    PrepareFolder("");
    StartPlcsim(1);
    StartProgram();
    ASSERT_TRUE(Click(1001));  // Open
    ASSERT_TRUE(CloseMessage("OK", "information", "COMM port opend!", 60000))
        << ReadFile(m_folder + "program.log");
    ASSERT_TRUE(Click(1015));  // Start
    const std::string text = "model:DEMO-PLC,ver:258,hwver:1,can't find its bin file!";
    const std::string box = "open\tERR\terror\t" + text;
    ASSERT_TRUE(WaitMessage(box, 60000)) << ReadFile(m_folder + "program.log");

    // The window stays live while the worker waits: status messages and
    // repaints go on, but the run does not move past the model reply.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    auto dump = Dump();
    ASSERT_TRUE(dump.has_value());
    EXPECT_NE(LabelOf(*dump, 1020), "Isp Wait......");
    EXPECT_EQ(Messages().back(), box);
    ASSERT_TRUE(CloseMessage("ERR", "error", text, 10000));

    // Only once it is closed does the run end, with the dialog's own box,
    // and the buttons come back.
    ASSERT_TRUE(CloseMessage("ERR", "error", "Source file lost!", 60000));
    ASSERT_TRUE(WaitDump([](const LayoutDump& d) { return d.Find(1)->enabled; }, 30000))
        << ReadFile(m_folder + "program.log");
    EXPECT_EQ(Messages().size(), 6u);
    ASSERT_TRUE(Click(1));  // Exit
    ASSERT_TRUE(WaitCleanExit());
}

TEST_F(GuiRunTest, HandOverRunsAloneAndRemovesTheFlagFile) {
    PrepareFolder("");
    MakeImage("handover.bin", 6 * 1024);
    StartPlcsim(4);
    WriteFlagFile(std::time(nullptr), 4, 115200, "handover.bin");
    // Started as the hand-over starts it, with arguments it must ignore.
    StartProgram("Update_TAM", {"e", "update_src.dll"});

    // The only user action: closing the final box.
    ASSERT_TRUE(CloseMessage("OK", "none", kSucceeded, kRunTimeoutMs))
        << ReadFile(m_folder + "program.log");
    ASSERT_TRUE(WaitCleanExit(60000)) << "the program did not quit by itself";
    EXPECT_FALSE(fs::exists(m_folder + "quil2.bin.flg"));
    // Opened without the "opened" box, at the handed-over speed.
    EXPECT_FALSE(HasMessage("COMM port opend!"));
    ExpectFlashIsImage(4);
}

TEST_F(GuiRunTest, StaleFlagFileStartsNothing) {
    PrepareFolder("");
    MakeImage("handover.bin", 4 * 1024);
    StartPlcsim(4);
    WriteFlagFile(std::time(nullptr) - 180, 4, 115200, "handover.bin");
    StartProgram("Update_TAM");
    ASSERT_TRUE(WaitDump([](const LayoutDump& d) { return d.dialog.at("shown") == "1"; }, 60000));

    // A hand-over would open the port 100 ms after the window is up; give it
    // ample time, then the port must still be closed and nothing shown.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    auto dump = Dump();
    ASSERT_TRUE(dump.has_value());
    EXPECT_TRUE(dump->Find(1001)->enabled);   // Open
    EXPECT_FALSE(dump->Find(1015)->enabled);  // Start
    EXPECT_EQ(ProgressOf(*dump), 0);
    EXPECT_NE(LabelOf(*dump, 1020), "Isp Wait......");
    EXPECT_TRUE(Messages().empty());

    ASSERT_TRUE(Key("^Update_ZAN$", "Escape"));
    ASSERT_TRUE(WaitCleanExit());
    EXPECT_TRUE(fs::exists(m_folder + "quil2.bin.flg"));
}

}  // namespace
}  // namespace gui

namespace gui {
namespace {

TEST_F(GuiRunTest, HandOverToAMissingPortReportsAndKeepsTheFlagFile) {
    // COM250 is never a port of this machine: the list has nothing to select,
    // the automatic open fails and no run starts.
    PrepareFolder("");
    WriteFlagFile(std::time(nullptr), 250, 115200, "handover.bin");
    StartProgram("Update_TAM");
    ASSERT_TRUE(CloseMessage("ERR", "error", "Comm port open Error!", 60000))
        << ReadFile(m_folder + "program.log");
    // Then the system's reason, in a box of its own.
    const std::string reasonBox = "open\tERR\terror\tThe port cannot be opened: ";
    std::string reason;
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const auto& line : Messages())
                if (line.rfind(reasonBox, 0) == 0) reason = line.substr(reasonBox.size());
            return !reason.empty();
        },
        20000, 100))
        << ReadFile(m_folder + "program.log");
    ASSERT_TRUE(CloseMessage("ERR", "error", "The port cannot be opened: " + reason, 20000));
    auto dump = Dump();
    ASSERT_TRUE(dump.has_value());
    EXPECT_EQ(dump->Find(1000)->extra.at("selection"), "-1");
    EXPECT_FALSE(dump->Find(1015)->enabled);  // Start
    EXPECT_TRUE(dump->Find(1001)->enabled);   // Open
    ASSERT_TRUE(Key("^Update_ZAN$", "Escape"));
    ASSERT_TRUE(WaitCleanExit());
    EXPECT_TRUE(fs::exists(m_folder + "quil2.bin.flg"));
    EXPECT_EQ(Messages().size(), 4u);
}

}  // namespace
}  // namespace gui
