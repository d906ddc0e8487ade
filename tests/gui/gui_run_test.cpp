// Whole updates through the real window: FlashUpdate (or Update_TAM) under
// Xvfb against plcsim on a pseudo-terminal, clicked by xdotool, and the
// unattended hand-over from a flag file.
#include <sys/wait.h>

#include <ctime>
#include <filesystem>
#include <random>
#include <thread>

#include "tests/gui/GuiHarness.h"

namespace fs = std::filesystem;

namespace gui {
namespace {

constexpr int kRunTimeoutMs = 300000;  // the 20-second pause, then the flash
const char kSucceeded[] = "Update Succeed,plase reset the power for PLC!";

class GuiRunTest : public GuiTest {
  protected:
    void SetUp() override {
        GuiTest::SetUp();
        if (IsSkipped()) return;
        for (const char* program : {"plcsim", "imagepack"})
            if (!fs::exists(std::string(FU_BIN_DIR) + program))
                GTEST_SKIP() << program << " was not built";
    }

    void TearDown() override {
        m_plcsim.Terminate(10000);
        GuiTest::TearDown();
    }

    // A program-like binary (random bytes, erased tail) packed into an image
    // file of the program folder.
    void MakeImage(const std::string& name, size_t size) {
        std::mt19937 random(12345);
        m_binary.resize(size);
        for (auto& b : m_binary) b = static_cast<char>(random() & 0xFF);
        const std::string bin = m_folder + "image.bin";
        ASSERT_TRUE(WriteFile(bin, m_binary));
        std::string out;
        ASSERT_EQ(RunCommand({std::string(FU_BIN_DIR) + "imagepack", "pack", "--binary", bin,
                              "--address", "0", "-o", m_folder + name, "--seed", "7"},
                             {}, &out),
                  0)
            << out;
    }

    // plcsim as an LPC1768 PLC on ports/com<port> of the program folder.
    void StartPlcsim(int port) {
        ASSERT_TRUE(m_plcsim.Start(
            {std::string(FU_BIN_DIR) + "plcsim", "--cpu", "LPC1768", "--ports-dir", m_folder,
             "--com", std::to_string(port), "--dump", m_folder + "flash.bin"},
            {}, m_folder + "plcsim.log"));
        const std::string link = m_folder + "ports/com" + std::to_string(port);
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(link); }, 30000))
            << ReadFile(m_folder + "plcsim.log");
    }

    // Ends plcsim, which dumps its flash, and compares the flash with the
    // binary. Word 7 holds the vector checksum that the updater fills in.
    void ExpectFlashIsImage() {
        m_plcsim.Terminate(30000);
        const std::string log = ReadFile(m_folder + "plcsim.log");
        EXPECT_NE(log.find("vector checksum: valid"), std::string::npos) << log;
        const std::string flash = ReadFile(m_folder + "flash.bin");
        ASSERT_GE(flash.size(), m_binary.size());
        size_t wrong = 0;
        for (size_t i = 0; i < m_binary.size(); ++i)
            if ((i < 0x1C || i >= 0x20) && flash[i] != m_binary[i]) ++wrong;
        EXPECT_EQ(wrong, 0u) << "bytes that differ from the image";
        EXPECT_EQ(flash.find_first_not_of('\xFF', m_binary.size()), std::string::npos)
            << "flash beyond the image is not erased";
    }

    // The hand-over flag file: 100-byte header with the local time stamp, the
    // port and baud big-endian, then the image name with its length byte.
    void WriteFlagFile(std::time_t stamp, int port, std::uint32_t baud, const std::string& image) {
        std::tm local{};
        localtime_r(&stamp, &local);
        std::string flag(100, '\0');
        flag[4] = static_cast<char>(local.tm_year + 1900 - 2000);
        flag[5] = static_cast<char>(local.tm_mon + 1);
        flag[6] = static_cast<char>(local.tm_mday);
        flag[7] = static_cast<char>(local.tm_hour);
        flag[8] = static_cast<char>(local.tm_min);
        flag[9] = static_cast<char>(local.tm_sec);
        flag[10] = static_cast<char>(port >> 8);
        flag[11] = static_cast<char>(port & 0xFF);
        for (int i = 0; i < 4; ++i) flag[14 + i] = static_cast<char>(baud >> (24 - 8 * i));
        flag += static_cast<char>(image.size());
        flag += image;
        ASSERT_TRUE(WriteFile(m_folder + "quil2.bin.flg", flag));
    }

    bool HasMessage(const std::string& text) {
        for (const auto& line : Messages())
            if (line.find("\t" + text) != std::string::npos) return true;
        return false;
    }

    Process m_plcsim;
    std::string m_binary;
};

// The percentage text: "%.2f %%", e.g. "10.61 %".
bool IsPercentText(const std::string& text) {
    const auto dot = text.find('.');
    if (dot == std::string::npos || dot == 0 || text.size() != dot + 5) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (i < dot || i == dot + 1 || i == dot + 2) {
            if (!digit) return false;
        }
    }
    return text.compare(dot + 3, 2, " %") == 0;
}

int ProgressOf(const LayoutDump& d) {
    const DumpControl* bar = d.Find(1008);
    return bar ? std::atoi(bar->extra.at("value").c_str()) : -1;
}

std::string LabelOf(const LayoutDump& d, int id) {
    const DumpControl* c = d.Find(id);
    return c ? c->label : std::string();
}

TEST_F(GuiRunTest, UpdateThroughTheWindow) {
    PrepareFolder("[config]\nbinfile=gui_image.bin\n");
    MakeImage("gui_image.bin", 12 * 1024);
    // COM1: the lowest port number, so the list selects it first whatever
    // other ports the machine has.
    StartPlcsim(1);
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
    ASSERT_TRUE(WaitDump([](const LayoutDump& d) { return d.Find(1)->enabled; }, 30000));
    EXPECT_FALSE(HasMessage("Update Failed!"));

    ASSERT_TRUE(Click(1));  // Exit
    ASSERT_TRUE(WaitCleanExit());
    ExpectFlashIsImage();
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
    ExpectFlashIsImage();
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
    auto dump = Dump();
    ASSERT_TRUE(dump.has_value());
    EXPECT_EQ(dump->Find(1000)->extra.at("selection"), "-1");
    EXPECT_FALSE(dump->Find(1015)->enabled);  // Start
    EXPECT_TRUE(dump->Find(1001)->enabled);   // Open
    ASSERT_TRUE(Key("^Update_ZAN$", "Escape"));
    ASSERT_TRUE(WaitCleanExit());
    EXPECT_TRUE(fs::exists(m_folder + "quil2.bin.flg"));
    EXPECT_EQ(Messages().size(), 2u);
}

}  // namespace
}  // namespace gui
