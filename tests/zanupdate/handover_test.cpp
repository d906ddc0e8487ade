// McuUpdate's hand-over (flag file and the start of the updater) and the
// library's unload behaviour, with the library in a program folder of its
// own and real processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "app/UpdateApp.h"
#include "platform/DynamicLibrary.h"
#include "support/ChildProcess.h"
#include "support/Scratch.h"
#include "zanupdate/HandoverFlag.h"
#include "zanupdate/ZANUpdate.h"

namespace {

namespace fs = std::filesystem;

// Generous limits: sanitizer builds on a loaded machine.
constexpr int kLimitMs = 60000;

class ProgramFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::copy_file(std::string(FU_BIN_DIR) + "libZANUpdate.so", m_dir / "libZANUpdate.so");
        m_record = m_dir.string() + ".record";
        setenv("FU_STANDIN_RECORD", m_record.c_str(), 1);
    }
    void TearDown() override {
        m_library.Close();
        for (const pid_t pid : m_children) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        fs::remove(m_record);
    }
    void InstallStandin() { fs::copy_file(FU_STANDIN_UPDATE_TAM, m_dir / "Update_TAM"); }
    McuUpdateFn Load() {
        EXPECT_TRUE(m_library.Open((m_dir / "libZANUpdate.so").string()));
        return reinterpret_cast<McuUpdateFn>(m_library.Symbol(kMcuUpdate));
    }
    // The stand-in's record, once it has written it.
    std::vector<std::string> StandinRecord() {
        if (!testsupport::WaitUntil([&] { return fs::exists(m_record); }, kLimitMs)) return {};
        return testsupport::ReadLines(m_record);
    }
    testsupport::Scratch m_scratch{"program"};
    const fs::path m_dir = fs::canonical(m_scratch.Path());  // as the child's working folder reads
    std::string m_record;
    platform::DynamicLibrary m_library;
    std::vector<pid_t> m_children;

    int UnloadWhileOwnQuilRuns();
};

zanupdate::LocalDateTime Now() {
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
            local.tm_hour,        local.tm_min,     local.tm_sec};
}

TEST_F(ProgramFolder, McuUpdateLeavesTheFlagFileAndStartsTheUpdater) {
    InstallStandin();
    auto mcuUpdate = Load();
    ASSERT_NE(mcuUpdate, nullptr);
    const auto before = Now();
    EXPECT_EQ(mcuUpdate(49, 3, "ZAN-18AC-R", 0x0103, 115200, 1234), 1);
    const auto after = Now();
    // The updater is not left as a child of the host: nothing to reap.
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    const auto bytes = testsupport::ReadBytes((m_dir / "quil2.bin.flg").string());
    const std::string name = "zan18acr_v1.bin";
    ASSERT_EQ(bytes.size(), 100 + 1 + name.size());
    // The stamp is one of the two readings around the call.
    const auto stampOf = [](const zanupdate::LocalDateTime& t) {
        return std::vector<std::uint8_t>{
            static_cast<std::uint8_t>(t.year - 2000), static_cast<std::uint8_t>(t.month),
            static_cast<std::uint8_t>(t.day),         static_cast<std::uint8_t>(t.hour),
            static_cast<std::uint8_t>(t.minute),      static_cast<std::uint8_t>(t.second)};
    };
    const std::vector<std::uint8_t> stamp(bytes.begin() + 4, bytes.begin() + 10);
    EXPECT_TRUE(stamp == stampOf(before) || stamp == stampOf(after));
    std::vector<std::uint8_t> header(bytes.begin(), bytes.begin() + 100);
    std::fill(header.begin() + 4, header.begin() + 10, 0);
    std::vector<std::uint8_t> expected(100, 0);
    expected[0] = expected[1] = expected[2] = expected[3] = 1;
    expected[10] = 0x01;  // port, high byte first
    expected[11] = 0x03;
    expected[14] = 0x00;  // 115200 = 0x0001C200, most significant first
    expected[15] = 0x01;
    expected[16] = 0xC2;
    expected[17] = 0x00;
    EXPECT_EQ(header, expected);
    EXPECT_EQ(bytes[100], name.size());
    EXPECT_EQ(std::string(bytes.begin() + 101, bytes.end()), name);

    // The updater takes the hand-over up with the same port, baud and name.
    CUpdateApp updater;
    updater.m_strFolder = m_dir.string() + "/";
    EXPECT_TRUE(updater.ReadHandoverFlag());
    EXPECT_EQ(updater.m_nHandoverPort, 0x0103);
    EXPECT_EQ(updater.m_nHandoverBaud, 115200u);
    EXPECT_EQ(updater.m_strImageFile, name);

    const auto record = StandinRecord();
    ASSERT_EQ(record.size(), 4u) << "the stand-in updater did not run";
    EXPECT_EQ(record[0], m_dir.string());  // working folder
    EXPECT_EQ(record[1], (m_dir / "Update_TAM").string());
    EXPECT_EQ(record[2], "e");
    EXPECT_EQ(record[3], "update_src.dll");
}

TEST_F(ProgramFolder, McuUpdateForAnUnknownModelHandsOverAnEmptyName) {
    InstallStandin();
    auto mcuUpdate = Load();
    ASSERT_NE(mcuUpdate, nullptr);
    for (const char* name : {"NO-SUCH-MODEL", static_cast<const char*>(nullptr)}) {
        fs::remove(m_record);
        EXPECT_EQ(mcuUpdate(49, 3, name, 4, 9600, 0), 1);
        const auto bytes = testsupport::ReadBytes((m_dir / "quil2.bin.flg").string());
        ASSERT_EQ(bytes.size(), 101u);
        EXPECT_EQ(bytes[100], 0);
        EXPECT_EQ(bytes[11], 4);
        EXPECT_EQ(StandinRecord().size(), 4u) << "the updater was not started";
    }
}

TEST_F(ProgramFolder, McuUpdateGoesOnWhenTheFlagFileCannotBeWritten) {
    InstallStandin();
    fs::create_directory(m_dir / "quil2.bin.flg");  // a folder in the file's place
    auto mcuUpdate = Load();
    ASSERT_NE(mcuUpdate, nullptr);
    EXPECT_EQ(mcuUpdate(49, 3, "ZAN-18AC-R", 1, 9600, 0), 1);
    EXPECT_EQ(StandinRecord().size(), 4u);
}

// A link in the flag file's place is not written through, whether it points
// at a file or at nothing: the hand-over goes on without the flag.
TEST_F(ProgramFolder, McuUpdateWritesNoFlagThroughALink) {
    InstallStandin();
    const fs::path victim = m_dir / "victim.txt";
    ASSERT_TRUE(testsupport::WriteFile(victim.string(), "keep me\n"));
    for (const fs::path& target : {victim, m_dir / "new.txt"}) {
        SCOPED_TRACE(target.string());
        fs::remove(m_dir / "quil2.bin.flg");
        fs::create_symlink(target, m_dir / "quil2.bin.flg");
        auto mcuUpdate = Load();
        ASSERT_NE(mcuUpdate, nullptr);
        EXPECT_EQ(mcuUpdate(49, 3, "ZAN-18AC-R", 1, 9600, 0), 1);
        m_library.Close();
        EXPECT_EQ(testsupport::ReadFile(victim.string()), "keep me\n");
        EXPECT_FALSE(fs::exists(m_dir / "new.txt"));
        EXPECT_TRUE(fs::is_symlink(m_dir / "quil2.bin.flg"));
    }
}

TEST_F(ProgramFolder, McuUpdateWithoutTheUpdaterStillReturnsOne) {
    auto mcuUpdate = Load();
    ASSERT_NE(mcuUpdate, nullptr);
    EXPECT_EQ(mcuUpdate(49, 3, "ZAN-18AC-R", 1, 9600, 0), 1);
    EXPECT_TRUE(fs::exists(m_dir / "quil2.bin.flg"));
}

// Whether `pid` runs the program file `exe` (not just its fork).
bool Runs(pid_t pid, const std::string& exe) {
    std::error_code error;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).filename() == exe;
}

// Starts this test's own quil.exe and unloads the library while it runs;
// the wait status of its end. Any process that unloads the library ends a
// quil.exe of its user, tests that ctest runs alongside this one included: a
// round counts only when quil.exe still ran just before this test's unload.
int ProgramFolder::UnloadWhileOwnQuilRuns() {
    int status = 0;
    for (int round = 0; round < 5; ++round) {
        const pid_t quil = testsupport::Spawn({(m_dir / "quil.exe").string(), "120"});
        EXPECT_GT(quil, 0);
        const auto ended = [&] { return waitpid(quil, &status, WNOHANG) == quil; };
        EXPECT_TRUE(
            testsupport::WaitUntil([&] { return Runs(quil, "quil.exe") || ended(); }, kLimitMs));
        if (!Runs(quil, "quil.exe")) continue;  // already ended by another unload
        EXPECT_NE(Load(), nullptr);
        const bool counted = !ended();
        m_library.Close();
        if (!counted) continue;
        EXPECT_TRUE(testsupport::WaitPid(quil, kLimitMs, &status))
            << "quil.exe still runs after the library was unloaded";
        return status;
    }
    ADD_FAILURE() << "every quil.exe was ended before this test's unload";
    return status;
}

TEST_F(ProgramFolder, UnloadingEndsTheProcessNamedQuilExeOnly) {
    fs::copy_file("/bin/sleep", m_dir / "quil.exe");
    fs::copy_file("/bin/sleep", m_dir / "quil.exe.not");
    const pid_t other = testsupport::Spawn({(m_dir / "quil.exe.not").string(), "120"});
    ASSERT_GT(other, 0);
    m_children = {other};
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Runs(other, "quil.exe.not"); }, kLimitMs));

    const int status = UnloadWhileOwnQuilRuns();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(waitpid(other, nullptr, WNOHANG), 0) << "a process of another name was ended";
}

// Another user's quil.exe, first in the process list, is passed over: the
// unload ends this user's own one only.
TEST_F(ProgramFolder, UnloadingLeavesAnotherUsersQuilExe) {
    const auto nobody = testsupport::OtherUserForTests();
    if (!nobody) GTEST_SKIP() << "only root can start a process as another user";
    fs::copy_file("/bin/sleep", m_dir / "quil.exe");
    testsupport::SpawnOptions asNobody;
    asNobody.asUser = nobody;
    const pid_t foreign = testsupport::Spawn({(m_dir / "quil.exe").string(), "120"}, asNobody);
    ASSERT_GT(foreign, 0);
    m_children = {foreign};
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Runs(foreign, "quil.exe"); }, kLimitMs));

    const int status = UnloadWhileOwnQuilRuns();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(waitpid(foreign, nullptr, WNOHANG), 0) << "another user's quil.exe was ended";
}

// Length forms of the name that the shipped file names never reach.
TEST(HandoverFlag, NameLengthForms) {
    struct Case {
        std::size_t length;
        std::vector<std::uint8_t> prefix;
    };
    const Case cases[] = {
        {0, {0x00}},
        {254, {0xFE}},
        {255, {0xFF, 0xFF, 0x00}},
        {300, {0xFF, 0x2C, 0x01}},
        {0xFFFD, {0xFF, 0xFD, 0xFF}},
        {0xFFFE, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
    };
    const zanupdate::LocalDateTime when{2017, 12, 31, 23, 59, 58};
    for (const auto& c : cases) {
        const std::string name(c.length, 'n');
        const auto bytes = zanupdate::BuildHandoverFlag(when, 0x12345, 0x7FFFFFFF, name);
        ASSERT_EQ(bytes.size(), 100 + c.prefix.size() + c.length) << c.length;
        EXPECT_EQ(
            std::vector<std::uint8_t>(bytes.begin() + 100, bytes.begin() + 100 + c.prefix.size()),
            c.prefix)
            << c.length;
        EXPECT_EQ(bytes[4], 17);
        EXPECT_EQ(bytes[9], 58);
        EXPECT_EQ(bytes[10], 0x23);  // only the low 16 bits of the port
        EXPECT_EQ(bytes[11], 0x45);
        EXPECT_EQ(bytes[14], 0x7F);
    }
}

// Every length form, written here and read back by the updater.
TEST_F(ProgramFolder, UpdaterReadsEveryLengthForm) {
    for (const std::size_t length : {0u, 19u, 254u, 255u, 300u, 0xFFFDu, 0xFFFEu, 70000u}) {
        std::string name(length, 'a');
        for (std::size_t i = 0; i < length; ++i) name[i] = static_cast<char>('a' + i % 26);
        ASSERT_TRUE(
            zanupdate::WriteHandoverFlag((m_dir / "quil2.bin.flg").string(),
                                         zanupdate::BuildHandoverFlag(Now(), 7, 57600, name)));
        CUpdateApp updater;
        updater.m_strFolder = m_dir.string() + "/";
        EXPECT_TRUE(updater.ReadHandoverFlag()) << length;
        EXPECT_EQ(updater.m_strImageFile, name) << length;
        EXPECT_EQ(updater.m_nHandoverPort, 7);
        EXPECT_EQ(updater.m_nHandoverBaud, 57600u);
    }
}

}  // namespace
