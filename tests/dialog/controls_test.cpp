// Initialisation, enabling rules, Address validation, port opening and the
// hand-over timers of the main dialog.
#include <filesystem>

#include "tests/dialog/DialogFixture.h"

namespace {

TEST_F(DialogTest, InitFillsListsAndEnablesForAClosedPort) {
    app.m_bps = 57600;
    Init();
    EXPECT_EQ(view.lists[IDC_BPS],
              (std::vector<std::string>{"9600", "19200", "38400", "57600", "115200"}));
    EXPECT_EQ(view.selection[IDC_BPS], 3);
    EXPECT_TRUE(view.enabled[IDC_OPEN]);
    EXPECT_FALSE(view.enabled[IDC_CLOSE]);
    EXPECT_FALSE(view.enabled[IDC_START]);
    EXPECT_FALSE(view.enabled[IDC_BPS]);  // m_modifyBps off
    EXPECT_FALSE(view.shown[IDC_RESET]);
    EXPECT_TRUE(view.checks[IDC_ISP_COMMAND]);
    EXPECT_TRUE(view.checks[IDC_KEEP_DATA]);
    EXPECT_EQ(view.texts[IDC_ADDRESS], "1");
    EXPECT_TRUE(view.timers.empty());
}

TEST_F(DialogTest, ModelIndexChoosesLastSector) {
    struct Case {
        int index;
        int lastSector;
        const char* listed;
    } cases[] = {{3, 10, "ZAN-18 CPU"}, {9, 29, "TAM-HMI CPU"}, {6, 1, "ZAN-12 Extension Module"},
                 {0, 7, "ZAN-6 CPU"},   {42, 10, "ZAN-18 CPU"}, {-1, 10, "ZAN-18 CPU"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        app.m_nModelIndex = c.index;
        Init();
        EXPECT_EQ(dlg->m_session.Chip().lastSector, c.lastSector);
        EXPECT_EQ(dlg->m_session.Chip().layout.LastSector(), c.lastSector);
        EXPECT_EQ(view.lists[IDC_MODEL].size(), 11u);
        EXPECT_EQ(view.lists[IDC_MODEL][static_cast<std::size_t>(view.selection[IDC_MODEL])],
                  c.listed);
        dlg.reset();
    }
}

TEST_F(DialogTest, OpeningThePortSwapsTheEnabling) {
    app.m_modifyBps = 1;
    app.m_reset = 1;
    InitOpen();
    EXPECT_EQ(CountMessages("COMM port opend!"), 1);
    for (int id : {IDC_OPEN, IDC_RTS_DTR, IDC_KEEP_DATA, IDC_PORT, IDC_BPS, IDC_ADDRESS})
        EXPECT_FALSE(view.enabled[id]) << id;
    for (int id : {IDC_CLOSE, IDC_START, IDC_RESET}) EXPECT_TRUE(view.enabled[id]) << id;
    EXPECT_TRUE(view.shown[IDC_RESET]);

    EXPECT_EQ(view.openPort, dlg->m_nPort);  // the view is told which port is open

    dlg->OnButtonClose();
    EXPECT_FALSE(dlg->m_session.Link().open);
    EXPECT_EQ(view.openPort, 0);
    for (int id : {IDC_OPEN, IDC_RTS_DTR, IDC_KEEP_DATA, IDC_PORT, IDC_BPS, IDC_ADDRESS})
        EXPECT_TRUE(view.enabled[id]) << id;
    for (int id : {IDC_CLOSE, IDC_START, IDC_RESET}) EXPECT_FALSE(view.enabled[id]) << id;
}

TEST_F(DialogTest, PortSpeedFollowsSettingsAndHandover) {
    struct Case {
        int modifyBps;
        int handover;
        int listIndex;  // selection in the BPS list
        speed_t expected;
    } cases[] = {
        {0, 0, 4, B9600},    // speed list ignored: m_bps
        {1, 0, 4, B115200},  // the selected speed
        {1, 1, 1, B38400},   // hand-over baud wins
    };
    for (const Case& c : cases) {
        app.m_modifyBps = c.modifyBps;
        app.m_bHandover = c.handover;
        app.m_nHandoverBaud = 38400;
        Init();
        view.selection[IDC_BPS] = c.listIndex;
        dlg->OpenPort();
        EXPECT_TRUE(dlg->m_session.Link().open);
        EXPECT_EQ(pty.SlaveSpeed(), c.expected) << c.modifyBps << c.handover;
        EXPECT_EQ(CountMessages("COMM port opend!"), c.handover ? 0 : 1);
        dlg.reset();
        view.Reset();
    }
}

TEST_F(DialogTest, OpenFailureReportsAndKeepsStartDisabled) {
    Init();
    dlg->m_strDeviceOverride = folder + "no-such-device";
    dlg->OnButtonOpen();
    EXPECT_FALSE(dlg->m_session.Link().open);
    ASSERT_EQ(view.Messages().size(), 2u);
    EXPECT_EQ(view.Messages()[0].text, "Comm port open Error!");
    EXPECT_EQ(view.Messages()[0].caption, "ERR");
    EXPECT_EQ(view.Messages()[0].icon, platform::MessageIcon::Error);
    // The system's reason, in a box of its own.
    EXPECT_EQ(view.Messages()[1].text.rfind("The port cannot be opened: " + folder +
                                                "no-such-device: No such file or directory",
                                            0),
              0u)
        << view.Messages()[1].text;
    EXPECT_EQ(view.Messages()[1].icon, platform::MessageIcon::Error);
    EXPECT_FALSE(view.enabled[IDC_START]);
    EXPECT_TRUE(view.enabled[IDC_OPEN]);
}

TEST_F(DialogTest, AddressValidationStopsTheReading) {
    struct Case {
        const char* entry;
        const char* message;  // null: accepted
        int station;
    } cases[] = {
        {"17", nullptr, 17},
        {" 255 ", nullptr, 255},
        {"0", "Please enter an integer between 1 and 255.", 1},
        {"256", "Please enter an integer between 0 and 255.", 1},
        {"-3", "Please enter an integer between 0 and 255.", 1},
        {"12x", "Please enter an integer between 0 and 255.", 1},
        {"", "Please enter an integer between 0 and 255.", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        Init();
        view.SetControlText(IDC_ADDRESS, c.entry);
        view.SetControlText(IDC_STEP, "changed");
        view.SetCheck(IDC_RTS_DTR, true);
        view.SetCheck(IDC_KEEP_DATA, false);
        view.SetCheck(IDC_ISP_COMMAND, false);
        const bool ok = dlg->UpdateData();
        EXPECT_EQ(ok, c.message == nullptr);
        EXPECT_EQ(dlg->m_station, c.station);
        EXPECT_FALSE(dlg->m_bIspCommand);  // read before the Address
        if (c.message) {
            ASSERT_EQ(view.Messages().size(), 1u);
            EXPECT_EQ(view.Messages()[0].text, c.message);
            EXPECT_EQ(dlg->GetStepText(), "");
            EXPECT_FALSE(dlg->m_bRtsDtr);
            EXPECT_TRUE(dlg->m_bKeepData);
        } else {
            EXPECT_TRUE(view.Messages().empty());
            EXPECT_EQ(dlg->GetStepText(), "changed");
            EXPECT_TRUE(dlg->m_bRtsDtr);
            EXPECT_FALSE(dlg->m_bKeepData);
        }
        dlg.reset();
        view.Reset();
    }
}

TEST_F(DialogTest, HandoverOpensThePortAndStarts) {
    // The hand-over port is found through the program folder's ports/comN link.
    std::filesystem::create_directories(folder + "ports");
    std::filesystem::create_symlink(pty.SlavePath(), folder + "ports/com7");
    app.m_bHandover = 1;
    app.m_nHandoverPort = 7;
    app.m_nHandoverBaud = 19200;
    dlg = std::make_unique<CUpdateDlg>(app, view, clock);
    dlg->SetWorkerThreadEnabled(false);
    dlg->OnInitDialog();
    ASSERT_GE(view.selection[IDC_PORT], 0);
    EXPECT_EQ(view.lists[IDC_PORT][static_cast<std::size_t>(view.selection[IDC_PORT])], "7");
    ASSERT_EQ(view.timers.count(TIMER_AUTO_OPEN), 1u);
    EXPECT_EQ(view.timers[TIMER_AUTO_OPEN], 100);

    dlg->OnTimer(TIMER_AUTO_OPEN);
    EXPECT_TRUE(dlg->m_session.Link().open);
    EXPECT_EQ(pty.SlaveSpeed(), static_cast<speed_t>(B19200));
    EXPECT_EQ(view.timers.count(TIMER_AUTO_OPEN), 0u);
    EXPECT_EQ(view.timers.count(TIMER_AUTO_START), 1u);
    EXPECT_TRUE(view.Messages().empty());

    dlg->OnTimer(TIMER_AUTO_START);
    EXPECT_EQ(view.timers.count(TIMER_AUTO_START), 0u);
    EXPECT_TRUE(dlg->m_session.Run().entryPhase);
    EXPECT_FALSE(dlg->m_session.Queue().empty());
    EXPECT_FALSE(view.enabled[IDC_START]);
    EXPECT_FALSE(view.enabled[IDC_EXIT]);
}

TEST_F(DialogTest, HandoverPortMissingLeavesNoSelectionAndNoRun) {
    app.m_bHandover = 1;
    app.m_nHandoverPort = 250;
    Init();
    EXPECT_EQ(view.selection[IDC_PORT], -1);
    dlg->m_strDeviceOverride.clear();
    dlg->OnTimer(TIMER_AUTO_OPEN);
    EXPECT_FALSE(dlg->m_session.Link().open);
    EXPECT_EQ(CountMessages("Comm port open Error!"), 1);
    EXPECT_EQ(view.timers.count(TIMER_AUTO_START), 0u);
}

}  // namespace
