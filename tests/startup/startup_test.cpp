// Start-up of the application object: settings with their defaults, the
// model index, the hand-over flag file (freshness, name forms, damaged
// files), the image path, exit, and the start-up trace lines a viewer gets.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <vector>

#include "app/UpdateApp.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/ProgramPath.h"
#include "support/TraceListener.h"

namespace {

using platform::LocalTime;
using testsupport::ScopedTmpDir;
using testsupport::TraceListener;

class FakeClock : public platform::IClock {
  public:
    LocalTime Now() const override { return now; }
    LocalTime now{2026, 3, 10, 12, 0, 0, 0};
};

LocalTime Shifted(LocalTime t, int seconds) {
    // Within one day is enough for these tests.
    int total = t.hour * 3600 + t.minute * 60 + t.second + seconds;
    t.hour = total / 3600;
    t.minute = total / 60 % 60;
    t.second = total % 60;
    return t;
}

// The flag file as the hand-over writer lays it out.
std::string FlagBytes(const LocalTime& stamp, int port, std::uint32_t baud,
                      const std::string& name) {
    std::string b(100, '\0');
    b[4] = static_cast<char>(stamp.year - 2000);
    b[5] = static_cast<char>(stamp.month);
    b[6] = static_cast<char>(stamp.day);
    b[7] = static_cast<char>(stamp.hour);
    b[8] = static_cast<char>(stamp.minute);
    b[9] = static_cast<char>(stamp.second);
    b[10] = static_cast<char>(port >> 8);
    b[11] = static_cast<char>(port);
    for (int i = 0; i < 4; ++i) b[14 + i] = static_cast<char>(baud >> (24 - 8 * i));
    const std::size_t n = name.size();
    if (n < 255) {
        b += static_cast<char>(n);
    } else if (n < 0xFFFE) {
        b += "\xFF";
        b += static_cast<char>(n & 0xFF);
        b += static_cast<char>(n >> 8);
    } else {
        b += std::string("\xFF\xFF\xFF", 3);
        for (int i = 0; i < 4; ++i) b += static_cast<char>(n >> (8 * i));
    }
    return b + name;
}

const std::string kKeyA = "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3";
const std::string kKeyB = "RWTOQlAGApAjjFtqQ5QSVfUBeqJFneP40jJtEZDdV6bhRtz0+CBw9wMr";

class StartUp : public ::testing::Test {
  protected:
    void Put(const std::string& name, const std::string& content) {
        std::ofstream(m_folder.Path() + name, std::ios::binary) << content;
    }
    // A fresh application object on the test folder, with no trace viewer.
    CUpdateApp& App() {
        m_app = std::make_unique<CUpdateApp>(m_clock);
        m_app->m_strFolder = m_folder.Path();
        return *m_app;
    }
    testsupport::Scratch m_folder{"program"};
    testsupport::Scratch m_emptyTmp = testsupport::Scratch::InSystemTemp();
    ScopedTmpDir m_noViewer{m_emptyTmp.Path()};
    FakeClock m_clock;
    std::unique_ptr<CUpdateApp> m_app;
};

TEST_F(StartUp, WithoutSettingsFilesTheConstructorValuesHold) {
    CUpdateApp& app = App();
    ASSERT_TRUE(app.StartUp(m_folder.Path()));
    EXPECT_EQ(app.m_strFolder, m_folder.Path());
    EXPECT_TRUE(platform::FolderExists(m_folder.Path() + "Bak/"));
    EXPECT_EQ(app.m_freq, 11059.0f);
    EXPECT_EQ(app.m_bps, 9600);
    EXPECT_EQ(app.m_type, 18);
    EXPECT_EQ(app.m_timeout, 2000);
    EXPECT_EQ(app.m_nRetryLimit, 3);
    EXPECT_EQ(app.m_nModelIndex, 0);  // a missing model_def.ini replaces 9 by 0
    EXPECT_EQ(app.m_getid, 0);
    EXPECT_EQ(app.m_binfile, "");
    EXPECT_EQ(app.m_hasBinfile, 0);
    EXPECT_EQ(app.m_old18 + app.m_rtsDtr + app.m_modifyBps + app.m_reset + app.m_commSlow, 0);
    EXPECT_EQ(app.m_bpsGoto, 0u);
    EXPECT_EQ(app.m_bHandover, 0);
    EXPECT_FALSE(app.m_trace.IsOpen());
    // A second start finds Bak/ already there.
    EXPECT_TRUE(App().StartUp(m_folder.Path()));
}

TEST_F(StartUp, EachSettingIsReadFromSystemConfig) {
    struct Case {
        std::string line;
        std::function<bool(const CUpdateApp&)> check;
    };
    const Case cases[] = {
        {"freq=12000.5", [](auto& a) { return a.m_freq == 12000.5f; }},
        {"bps=115200", [](auto& a) { return a.m_bps == 115200; }},
        // A value that cannot be read gives the default, with a note.
        {"bps=abc", [](auto& a) { return a.m_bps == 9600 && a.m_configNotes.size() == 1; }},
        {"type=20", [](auto& a) { return a.m_type == 20; }},
        {"timeout=500", [](auto& a) { return a.m_timeout == 500; }},
        {"getid=1", [](auto& a) { return a.m_getid == 1; }},
        {"getid=7", [](auto& a) { return a.m_getid == 1; }},
        {"binfile=fixed.bin", [](auto& a) { return a.m_binfile == "fixed.bin" && a.m_hasBinfile; }},
        {"binfile=", [](auto& a) { return a.m_binfile.empty() && !a.m_hasBinfile; }},
        {"old18=Yes", [](auto& a) { return a.m_old18 == 1; }},
        {"old18=1", [](auto& a) { return a.m_old18 == 0; }},
        {"rts_dtr=YES", [](auto& a) { return a.m_rtsDtr == 1; }},
        {"rts_dtr=true", [](auto& a) { return a.m_rtsDtr == 0; }},
        {"modify_bps=yes", [](auto& a) { return a.m_modifyBps == 1; }},
        {"modify_bps=", [](auto& a) { return a.m_modifyBps == 0; }},
        {"reset=yEs", [](auto& a) { return a.m_reset == 1; }},
        {"reset=no", [](auto& a) { return a.m_reset == 0; }},
        {"comm_fast=No", [](auto& a) { return a.m_commSlow == 1; }},
        {"comm_fast=NO", [](auto& a) { return a.m_commSlow == 1; }},
        {"comm_fast=off", [](auto& a) { return a.m_commSlow == 0; }},
        {"comm_fast=", [](auto& a) { return a.m_commSlow == 0; }},
        {"comm_fast=yes", [](auto& a) { return a.m_commSlow == 0; }},
        {"bps_goto=57600", [](auto& a) { return a.m_bpsGoto == 57600u; }},
        {"require_signature=yes", [](auto& a) { return a.m_bRequireSignature == 1; }},
        {"require_signature=no", [](auto& a) { return a.m_bRequireSignature == 0; }},
        // The key line of two minisign.pub files; the key ID is the one
        // minisign printed in the file's comment.
        {"trusted_keys=" + kKeyA + ", " + kKeyB,
         [](auto& a) {
             return a.m_trustedKeys.size() == 2 &&
                    a.m_trustedKeys[1].IdText() == "8C239002065042CE" && a.m_configNotes.empty();
         }},
        // An entry that is no key is left out, with a note naming it.
        {"trusted_keys=" + kKeyA + " RWnot-a-key",
         [](auto& a) {
             return a.m_trustedKeys.size() == 1 && a.m_configNotes.size() == 1 &&
                    a.m_configNotes[0].find(
                        "system_config.ini: trusted_keys: RWnot-a-key is not "
                        "a minisign public key") == 0;
         }},
        // A value longer than a setting holds: the cut key is named, and the cut.
        {"trusted_keys=" + kKeyA + "," + kKeyB + "," + kKeyA + "," + kKeyB + "," + kKeyA,
         [](auto& a) { return a.m_trustedKeys.size() == 4 && a.m_configNotes.size() == 2; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Put("system_config.ini", "[config]\r\n" + c.line + "\r\n");
        CUpdateApp& app = App();
        app.LoadSystemConfig("Open");
        EXPECT_TRUE(c.check(app));
    }
    // Another mode text, or the keys in another section, reads nothing.
    Put("system_config.ini", "[config]\nbps=1200\n");
    App().LoadSystemConfig("open");
    EXPECT_EQ(m_app->m_bps, 9600);
    App().LoadSystemConfig(nullptr);
    EXPECT_EQ(m_app->m_bps, 9600);
    Put("system_config.ini", "[other]\nbps=1200\n");
    App().LoadSystemConfig("Open");
    EXPECT_EQ(m_app->m_bps, 9600);
}

TEST_F(StartUp, ModelIndexComesFromModelDef) {
    struct Case {
        const char* content;
        int index;
    };
    for (const Case& c : {Case{"[MODEL_DEFAULT]\nindex=abc\n", 0},
                          {"[MODEL_DEFAULT]\nindex=12\n", 12},
                          {"[model_default]\nINDEX = 3\n", 3},
                          {"[MODEL_DEFAULT]\n", 0},
                          {"[other]\nindex=4\n", 0}}) {
        SCOPED_TRACE(c.content);
        Put("model_def.ini", c.content);
        CUpdateApp& app = App();
        app.ReadModelDefault();
        EXPECT_EQ(app.m_nModelIndex, c.index);
    }
}

TEST(ElapsedMs, CalendarArithmeticWithoutTimeZone) {
    struct Case {
        LocalTime from, to;
        std::uint32_t ms;
    };
    const Case cases[] = {
        {{2026, 3, 10, 12, 0, 0, 0}, {2026, 3, 10, 12, 0, 0, 500}, 500},
        {{2026, 3, 10, 10, 0, 0, 900}, {2026, 3, 10, 10, 0, 1, 100}, 200},
        {{2026, 3, 10, 11, 58, 1, 0}, {2026, 3, 10, 12, 0, 0, 0}, 119000},
        {{2025, 12, 31, 23, 59, 30, 0}, {2026, 1, 1, 0, 0, 10, 0}, 40000},
        {{2024, 2, 28, 23, 59, 59, 0}, {2024, 3, 1, 0, 0, 0, 0}, 86401000},
        {{2026, 3, 29, 1, 59, 59, 0}, {2026, 3, 29, 3, 0, 0, 0}, 3601000},  // wall-clock difference
        {{2026, 3, 10, 12, 0, 1, 0}, {2026, 3, 10, 12, 0, 0, 0}, 4294966296u},  // earlier: wraps
    };
    for (const Case& c : cases) EXPECT_EQ(platform::ElapsedMs(c.from, c.to), c.ms);
}

TEST(ElapsedMs, SystemClockGivesLocalTimeWithMilliseconds) {
    const LocalTime a = platform::SystemClock().Now();
    const LocalTime b = platform::SystemClock().Now();
    EXPECT_GE(a.year, 2024);
    EXPECT_TRUE(a.month >= 1 && a.month <= 12 && a.day >= 1 && a.day <= 31);
    EXPECT_TRUE(a.hour <= 23 && a.minute <= 59 && a.second <= 59);
    EXPECT_TRUE(a.millisecond >= 0 && a.millisecond <= 999);
    EXPECT_LT(platform::ElapsedMs(a, b), 60000u);
}

TEST_F(StartUp, HandoverIsInForceOnlyForAFreshFlag) {
    struct Case {
        const char* what;
        LocalTime stamp;
        int nowMs;
        bool fresh;
    };
    const LocalTime now = m_clock.now;
    const Case cases[] = {
        {"119 s ago", Shifted(now, -119), 0, true},
        {"119.999 s ago", Shifted(now, -119), 999, true},
        {"120 s ago", Shifted(now, -120), 0, false},
        {"one hour ago", Shifted(now, -3600), 0, false},
        {"one minute ahead", Shifted(now, 60), 0, false},
        {"same second", now, 0, true},
        {"across midnight", {2026, 3, 9, 23, 59, 30, 0}, 0, true},  // now is 00:00:10 next day
        {"month 13", {2026, 13, 10, 12, 0, 0, 0}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_clock.now = now;
        if (std::string(c.what) == "across midnight") m_clock.now = {2026, 3, 10, 0, 0, 10, 0};
        m_clock.now.millisecond = c.nowMs;
        Put("quil2.bin.flg", FlagBytes(c.stamp, 0x0102, 0x0001C200u, "fw_v2.bin"));
        CUpdateApp& app = App();
        EXPECT_EQ(app.ReadHandoverFlag(), c.fresh);
        // Stale or not, what the file says stays in the application object.
        EXPECT_EQ(app.m_nHandoverPort, 258);
        EXPECT_EQ(app.m_nHandoverBaud, 115200u);
        EXPECT_EQ(app.m_strImageFile, "fw_v2.bin");
    }
    m_clock.now = now;
    Put("quil2.bin.flg", FlagBytes(Shifted(now, -5), 3, 9600, "x.bin"));
    CUpdateApp& app = App();
    ASSERT_TRUE(app.StartUp(m_folder.Path()));
    EXPECT_EQ(app.m_bHandover, 1);
    EXPECT_EQ(app.m_nHandoverPort, 3);
}

TEST_F(StartUp, ImageFileNameInAllThreeLengthForms) {
    for (std::size_t length : {0u, 1u, 254u, 255u, 300u, 0xFFFDu, 0xFFFEu, 70000u}) {
        SCOPED_TRACE(length);
        std::string name(length, 'n');
        for (std::size_t i = 0; i < length; i += 7) name[i] = static_cast<char>('a' + i % 26);
        const std::string bytes = FlagBytes(m_clock.now, 1, 9600, name);
        if (length == 300) {
            ASSERT_EQ(bytes.substr(100, 3), std::string("\xFF\x2C\x01", 3));
        }
        Put("quil2.bin.flg", bytes);
        CUpdateApp& app = App();
        EXPECT_TRUE(app.ReadHandoverFlag());
        EXPECT_EQ(app.m_strImageFile, name);
    }
}

TEST_F(StartUp, DamagedFlagFilesHandNothingOver) {
    const std::string good = FlagBytes(m_clock.now, 7, 19200, "name.bin");
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"half a header", good.substr(0, 50)},
        {"header only", good.substr(0, 100)},
        {"name cut short", good.substr(0, good.size() - 1)},
        {"16-bit length cut", good.substr(0, 100) + "\xFF\x10"},
        {"16-bit length beyond the file", good.substr(0, 100) + "\xFF\x00\x10" + "abc"},
        {"32-bit length beyond the file",
         good.substr(0, 100) + std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 7) + "abc"},
        {"32-bit length cut", good.substr(0, 100) + std::string("\xFF\xFF\xFF\x05", 4)},
        {"wide-text marker", good.substr(0, 100) + std::string("\xFF\xFE\xFF\x03", 4) + "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Put("quil2.bin.flg", c.bytes);
        CUpdateApp& app = App();
        app.m_strImageFile = "kept.bin";
        EXPECT_FALSE(app.ReadHandoverFlag());
        EXPECT_EQ(app.m_strImageFile, "kept.bin");
        EXPECT_EQ(app.m_nHandoverPort, 0);
        EXPECT_EQ(app.m_nHandoverBaud, 0u);
    }
    // A flag "file" that cannot be read (here a folder) and no file at all.
    platform::RemoveFile(m_folder.Path() + "quil2.bin.flg");
    EXPECT_FALSE(App().ReadHandoverFlag());
    ASSERT_TRUE(platform::CreateFolder(m_folder.Path() + "quil2.bin.flg"));
    EXPECT_FALSE(App().ReadHandoverFlag());
}

TEST_F(StartUp, HandoverNamesOnlyAPlainFileInTheProgramFolder) {
    struct Case {
        const char* name;
        bool handedOver;
    };
    for (const Case& c : {Case{"../fw.bin", false},
                          {"sub/fw.bin", false},
                          {"..\\fw.bin", false},
                          {"C:fw.bin", false},
                          {"C:\\fw\\fw.bin", false},
                          {"/etc/passwd", false},
                          {"..", false},
                          {".", false},
                          {"fw..v2.bin", true}}) {
        SCOPED_TRACE(c.name);
        TraceListener viewer;
        Put("quil2.bin.flg", FlagBytes(m_clock.now, 2, 9600, c.name));
        CUpdateApp app(m_clock);
        app.m_strFolder = m_folder.Path();
        app.OpenTrace("x");
        EXPECT_EQ(app.ReadHandoverFlag(), c.handedOver);
        EXPECT_EQ(app.m_strImageFile, c.handedOver ? c.name : "");
        app.CloseTrace();
        const std::string why = std::string("no hand-over: the image name \"") + c.name +
                                "\" is not a plain file name in the program folder";
        EXPECT_EQ(viewer.ReceiveAll().find(why) != std::string::npos, !c.handedOver);
    }
}

TEST_F(StartUp, ImagePathSkipsUpdateBinInAnyCase) {
    Put("fw.bin", "x");
    Put("Update.bin", "x");
    Put("UPDATE.BIN", "x");
    struct Case {
        const char* name;
        std::string path;
    };
    for (const Case& c : {Case{"fw.bin", m_folder.Path() + "fw.bin"},
                          {"Update.bin", ""},
                          {"UPDATE.BIN", ""},
                          {"uPdAtE.bIn", ""},
                          {"missing.bin", ""},
                          {"", ""}}) {
        SCOPED_TRACE(c.name);
        CUpdateApp& app = App();
        app.m_strImageFile = c.name;
        EXPECT_EQ(app.GetImagePath(), c.path);
    }
}

TEST_F(StartUp, ExitDeletesTheFlagOnlyAfterAHandedOverSuccess) {
    struct Case {
        int handover, succeeded;
        bool flagLeft;
    };
    for (const Case& c : {Case{1, 1, false}, {1, 0, true}, {0, 1, true}, {0, 0, true}}) {
        Put("quil2.bin.flg", FlagBytes(m_clock.now, 1, 9600, "a.bin"));
        CUpdateApp& app = App();
        app.m_bHandover = c.handover;
        app.ExitInstance(c.succeeded != 0);
        EXPECT_EQ(platform::PathExists(app.FlagFilePath()), c.flagLeft)
            << c.handover << c.succeeded;
    }
    App().m_bHandover = 1;
    platform::RemoveFile(m_app->FlagFilePath());
    m_app->ExitInstance(true);  // nothing to delete: no harm
    EXPECT_FALSE(m_app->m_trace.IsOpen());
}

TEST_F(StartUp, ViewerReceivesTheStartUpLines) {
    TraceListener viewer;
    Put("quil2.bin.flg", FlagBytes(Shifted(m_clock.now, -30), 1, 9600, "fw.bin"));
    Put("fw.bin", "x");
    m_clock.now.millisecond = 250;
    CUpdateApp app(m_clock);
    ASSERT_TRUE(app.StartUp(m_folder.Path()));
    EXPECT_TRUE(app.m_trace.IsOpen());
    EXPECT_EQ(app.GetImagePath(), m_folder.Path() + "fw.bin");
    app.ExitInstance(true);
    EXPECT_FALSE(platform::PathExists(app.FlagFilePath()));

    const std::string flag = m_folder.Path() + "quil2.bin.flg";
    EXPECT_EQ(viewer.ReceiveAll(),
              "\xB4\xF2\xBF\xAA\xCE\xC4\xBC\xFE: " + flag + "\r\n" +  // 打开文件
                  "\xCE\xC4\xBC\xFE\xCA\xB1\xB2\xEE: 30250 ms\r\n" +  // 文件时差
                  "update with binfile: " + m_folder.Path() + "fw.bin");
}

TEST_F(StartUp, NoViewerDoesNotDelayStartUp) {
    const auto start = std::chrono::steady_clock::now();
    CUpdateApp app(m_clock);
    ASSERT_TRUE(app.StartUp(m_folder.Path()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_FALSE(app.m_trace.IsOpen());
}

TEST(ProgramPath, IsTheRunningExecutable) {
    EXPECT_EQ(platform::ProgramFolder(), std::string(FU_BIN_DIR));
    EXPECT_EQ(platform::ProgramName(), "test_startup");
    EXPECT_EQ(platform::ProgramPath(), std::string(FU_BIN_DIR) + "test_startup");
}

}  // namespace
