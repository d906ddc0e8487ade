// The real FlashUpdate window under Xvfb: its title, style, controls and
// their geometry in dialog units, the About box, and the ways to end it.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "platform/PortNames.h"
#include "tests/gui/GuiHarness.h"

namespace gui {
namespace {

struct TemplateControl {
    int id;  // -1: a label without an id of its own
    const char* cls;
    const char* label;  // caption, or "" for lists, edits and the bar
    int x, y, w, h;
    bool shown;
    bool dropDown;  // the template's height is that of the opened list
};

// Dialog template 102 of the product, 327 x 143 dialog units.
const TemplateControl kTemplate[] = {
    {1001, "wxButton", "Open", 10, 18, 40, 19, true, false},
    {1002, "wxButton", "Close", 10, 45, 40, 19, true, false},
    {-1, "wxStaticText", "Port:", 70, 47, 21, 8, true, false},
    {1000, "wxChoice", "", 95, 45, 60, 67, true, true},
    {-1, "wxStaticText", "BPS:", 70, 65, 17, 8, true, false},
    {1004, "wxComboBox", "", 95, 60, 60, 87, true, true},
    {-1, "wxStaticText", "Address:", 60, 30, 33, 8, true, false},
    {1019, "wxTextCtrl", "", 95, 25, 35, 12, true, false},
    {1018, "wxCheckBox", "ISP Command", 60, 10, 60, 10, false, false},
    {1022, "wxCheckBox", "RTS/DTR", 155, 10, 44, 10, true, false},
    {1023, "wxCheckBox", "Keep program data", 155, 25, 84, 10, true, false},
    {1003, "wxButton", "Reset", 200, 40, 50, 19, false, false},  // hidden unless configured
    {1015, "wxButton", "Start", 260, 13, 55, 45, true, false},
    {1, "wxButton", "Exit", 263, 73, 50, 20, true, false},
    {-1, "wxStaticText", "Step:", 10, 100, 21, 8, true, false},
    // Step text: the template's "Synchronize" gives way to the dialog's own
    // (empty) Step text as soon as the dialog writes its fields.
    {1020, "wxStaticText", "", 35, 100, 95, 8, true, false},
    {1008, "wxGauge", "", 10, 116, 180, 14, true, false},
    {1016, "wxStaticText", "", 195, 117, 45, 8, true, false},  // percentage, set by the dialog
    {-1, "wxStaticText", "Model:", 247, 119, 25, 8, false, false},
    {1017, "wxChoice", "", 283, 116, 30, 95, false, true},
    // Not in the template: the device of the selected port number, in the
    // free band below the speed list.
    {1030, "wxStaticText", "", 95, 79, 160, 8, true, false},
};

// Pixels are whole numbers, so a position converted back may be one unit off.
constexpr int kTolerance = 1;

const DumpControl* Match(const LayoutDump& dump, const TemplateControl& t) {
    for (const auto& c : dump.controls)
        if (c.id == t.id && (t.id != -1 || c.label == t.label)) return &c;
    return nullptr;
}

TEST_F(GuiTest, WindowFollowsDialogTemplate) {
    PrepareFolder("[config]\nbps=19200\n");
    StartProgram();
    LayoutDump dump;
    ASSERT_TRUE(
        WaitDump([](const LayoutDump& d) { return d.dialog.at("shown") == "1"; }, 60000, &dump))
        << ReadFile(m_folder + "program.log");

    EXPECT_EQ(dump.dialog["title"], "Update_ZAN");
    EXPECT_EQ(dump.dialog["caption"], "1");
    EXPECT_EQ(dump.dialog["closebox"], "0");
    EXPECT_EQ(dump.dialog["sysmenu"], "0");
    const auto client = SplitInts(dump.dialog["du"]);
    ASSERT_EQ(client.size(), 4u);
    EXPECT_NEAR(client[2], 327, kTolerance);
    EXPECT_NEAR(client[3], 143, kTolerance);

    // Every control of the template and the port's device label, and no other.
    EXPECT_EQ(dump.controls.size(), std::size(kTemplate));
    for (const auto& t : kTemplate) {
        SCOPED_TRACE(std::string("control ") + std::to_string(t.id) + " " + t.label);
        const DumpControl* c = Match(dump, t);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->cls, t.cls);
        if (*t.label) {
            EXPECT_EQ(c->label, t.label);
        }
        EXPECT_EQ(c->shown, t.shown);
        EXPECT_NEAR(c->du[0], t.x, kTolerance);
        EXPECT_NEAR(c->du[1], t.y, kTolerance);
        EXPECT_NEAR(c->du[2], t.w, kTolerance);
        if (t.dropDown) {  // closed, a drop-down list is one line high
            EXPECT_LE(c->du[3], 16);
        } else {
            EXPECT_NEAR(c->du[3], t.h, kTolerance);
        }
    }

    // Controls that share a column must not overlap now that they have the
    // toolkit's own looks: the port list stays above the speed list.
    const DumpControl* port = dump.Find(1000);
    const DumpControl* bps = dump.Find(1004);
    ASSERT_TRUE(port && bps);
    EXPECT_LE(port->px[1] + port->px[3], bps->px[1]);

    const DumpControl* isp = dump.Find(1018);
    ASSERT_NE(isp, nullptr);
    EXPECT_FALSE(isp->enabled);
    EXPECT_EQ(isp->extra.at("checked"), "1");
    EXPECT_FALSE(dump.Find(1017)->enabled);
    EXPECT_EQ(bps->extra.at("items"), "9600|19200|38400|57600|115200");
    EXPECT_EQ(bps->extra.at("text"), "19200");  // the configured speed is selected
    const DumpControl* bar = dump.Find(1008);
    EXPECT_EQ(bar->extra.at("range"), "100");
    EXPECT_EQ(bar->extra.at("smooth"), "1");
    // Idle: an empty bar and no percentage beside it.
    EXPECT_EQ(bar->extra.at("value"), "0");
    EXPECT_EQ(dump.Find(1016)->label, "");
    // The label names the device of the selected port number (none on a
    // machine without serial ports).
    const std::string device = dump.Find(1030)->label;
    const int selection = std::stoi(port->extra.at("selection"));
    if (selection < 0) {
        EXPECT_EQ(device, "");
    } else {
        std::string items = port->extra.at("items") + "|";
        for (int i = 0; i < selection; ++i) items.erase(0, items.find('|') + 1);
        const int number = std::stoi(items.substr(0, items.find('|')));
        EXPECT_EQ(device.rfind(platform::SerialPortPath(number, m_folder), 0), 0u)
            << device << " for port " << number;
    }

    EXPECT_TRUE(Screenshot("^Update_ZAN$", ScreenshotDir() + "idle.png"));

    // Escape ends the dialog, and with it the program.
    ASSERT_TRUE(Key("^Update_ZAN$", "Escape"));
    ASSERT_TRUE(WaitCleanExit());
}

TEST_F(GuiTest, AboutBoxAndExitButton) {
    // The configuration asks for the "Reset" button; the window shows it.
    PrepareFolder("[config]\nreset=yes\n");
    StartProgram();
    LayoutDump dump;
    ASSERT_TRUE(
        WaitDump([](const LayoutDump& d) { return d.dialog.at("shown") == "1"; }, 60000, &dump))
        << ReadFile(m_folder + "program.log");
    ASSERT_NE(dump.Find(1003), nullptr);
    EXPECT_TRUE(dump.Find(1003)->shown);

    // No system menu: F1 and the context menu lead to the About box.
    const std::string aboutDump = m_dumpPath + ".about";
    ASSERT_TRUE(Key("^Update_ZAN$", "F1"));
    std::optional<LayoutDump> about;
    ASSERT_TRUE(WaitUntil([&] { return (about = ReadLayoutDump(aboutDump)).has_value(); }, 20000));
    EXPECT_EQ(about->dialog["title"], "About Update");
    const auto size = SplitInts(about->dialog["du"]);
    ASSERT_EQ(size.size(), 4u);
    EXPECT_NEAR(size[2], 235, kTolerance);
    EXPECT_NEAR(size[3], 55, kTolerance);
    EXPECT_NE(about->FindLabel("Update Version 1.5"), nullptr);
    const DumpControl* ok = about->FindLabel("OK");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->cls, "wxButton");
    bool icon = false;
    for (const auto& c : about->controls) icon = icon || c.cls == "wxStaticBitmap";
    EXPECT_TRUE(icon);
    ASSERT_TRUE(Key("^About Update$", "Return"));
    ASSERT_TRUE(WaitUntil([&] { return XWindow("^About Update$", 0).empty(); }, 20000));

    std::filesystem::remove(aboutDump);
    const DumpControl* step = dump.Find(1020);
    ASSERT_NE(step, nullptr);
    const int x = step->screenX + 5, y = step->screenY + 3;
    ASSERT_EQ(RunCommand({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y),
                          "click", "3"},
                         XEnv()),
              0);
    // The context menu opens at the pointer; its only entry is the About
    // command. A click that comes before the menu is up lands on the Step
    // text, which ignores it.
    const bool viaMenu = WaitUntil(
        [&] {
            RunCommand({"xdotool", "mousemove", "--sync", std::to_string(x + 30),
                        std::to_string(y + 12), "click", "1"},
                       XEnv());
            return WaitUntil([&] { return ReadLayoutDump(aboutDump).has_value(); }, 1000);
        },
        20000, 200);
    ASSERT_TRUE(viaMenu);
    ASSERT_TRUE(Key("^About Update$", "Return"));
    ASSERT_TRUE(WaitUntil([&] { return XWindow("^About Update$", 0).empty(); }, 20000));

    // "Exit" ends the program.
    ASSERT_TRUE(Click(1));
    ASSERT_TRUE(WaitCleanExit());
}

}  // namespace
}  // namespace gui
