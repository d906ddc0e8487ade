// The device lock as flashupdate-cli takes it: one lock for every user and
// every spelling of a device, and no run where the lock cannot be had safely.
// The lock folder is a scratch folder (FLASHUPDATE_LOCK_DIR), sticky and
// writable by all as the package's /run/lock/flashupdate.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/PortAddress.h"
#include "support/ChildProcess.h"
#include "support/Scratch.h"
#include "ui/console/DeviceLock.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Bin;

class DeviceLockRun : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(chmod(m_locks.Path().c_str(), 01777), 0);
        // Where an updater without the shared folder put its lock: a test
        // of a fault must meet the same file there.
        m_env = {{"FLASHUPDATE_LOCK_DIR", m_locks.Path()}, {"XDG_RUNTIME_DIR", m_locks.Path()}};
        setenv("FLASHUPDATE_LOCK_DIR", m_locks.Path().c_str(), 1);
        // The image is chosen by model: the libraries must be there for a run
        // to get as far as the lock.
        for (const char* lib : {"libZANUpdate.so", "libCodeBook.so"})
            ASSERT_TRUE(
                testsupport::WriteFile(m_program.Path() + lib, testsupport::ReadBytes(Bin(lib))));
    }
    void TearDown() override { unsetenv("FLASHUPDATE_LOCK_DIR"); }

    // flashupdate-cli on `device` (nothing answers there: a run that gets
    // past the lock fails to open the port).
    testsupport::RunResult Cli(const std::string& device,
                               std::optional<testsupport::OtherUser> as = std::nullopt) {
        testsupport::SpawnOptions options;
        options.env = m_env;
        options.asUser = as;
        return testsupport::Run(
            {Bin("flashupdate-cli"), "--folder", m_program.Path(), "--device", device}, 120000,
            options);
    }
    std::string LockFile(const std::string& device) {
        return m_locks.Path() + DeviceLockNames(platform::ResolvePort(1, device, "")).front() +
               ".lock";
    }

    testsupport::Scratch m_locks{"locks"};
    testsupport::Scratch m_program{"program"};
    const std::string m_device = m_program.Path() + "ttyNONE";
    std::map<std::string, std::string> m_env;
};

constexpr char kNotLocked[] = " cannot be locked for this run: ";

// A lock file that is a link, or no plain file, is never used: the run is
// refused before the port opens and nothing is written through the link.
TEST_F(DeviceLockRun, ALinkOrOtherFileInTheLocksPlaceIsRefused) {
    const std::string victim = m_program.Path() + "victim.txt";
    ASSERT_TRUE(testsupport::WriteFile(victim, "keep me\n"));
    const struct {
        const char* what;
        std::function<void(const std::string&)> plant;
        const char* problem;
    } cases[] = {
        {"link", [&](const std::string& at) { fs::create_symlink(victim, at); }, "is a link"},
        {"dangling link",
         [&](const std::string& at) { fs::create_symlink(m_program.Path() + "new.txt", at); },
         "is a link"},
        {"fifo", [](const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0666), 0); },
         "is not a plain file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string lock = LockFile(m_device);
        fs::remove(lock);
        c.plant(lock);
        const auto run = Cli(m_device);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(m_device + kNotLocked), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(c.problem), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("cannot open"), std::string::npos) << run.output;
        EXPECT_EQ(testsupport::ReadFile(victim), "keep me\n");
        EXPECT_FALSE(fs::exists(m_program.Path() + "new.txt"));
    }
}

// A lock file another user made that this user cannot open refuses the run
// (it used to be passed over, and the run went on without a lock); one it
// can open is the same lock for both users.
TEST_F(DeviceLockRun, AnotherUsersLockFileIsSharedOrRefusedNeverSkipped) {
    const auto nobody = testsupport::OtherUserForTests();
    if (!nobody) GTEST_SKIP() << "only root can run the updater as another user";
    const std::string lock = LockFile(m_device);

    ASSERT_TRUE(testsupport::WriteFile(lock, ""));
    ASSERT_EQ(chmod(lock.c_str(), 0600), 0);
    auto run = Cli(m_device, nobody);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(kNotLocked), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("belongs to root and cannot be opened"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("cannot open"), std::string::npos) << run.output;

    // Readable by all, as the updater makes it: held here, refused there.
    ASSERT_EQ(chmod(lock.c_str(), 0644), 0);
    CDeviceLock held;
    std::string refusal;
    ASSERT_TRUE(held.Take(platform::ResolvePort(1, m_device, ""), refusal)) << refusal;
    run = Cli(m_device, nobody);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(m_device + " is in use by another updater (process " +
                              std::to_string(getpid()) + " (test_console))"),
              std::string::npos)
        << run.output;
}

// A lock folder that others could empty under a holder, or that another user
// owns, is not used.
TEST_F(DeviceLockRun, AnUntrustedLockFolderIsRefused) {
    ASSERT_EQ(chmod(m_locks.Path().c_str(), 0777), 0);
    auto run = Cli(m_device);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("writable by others and not sticky"), std::string::npos)
        << run.output;

    const auto nobody = testsupport::OtherUserForTests();
    if (!nobody) return;
    ASSERT_EQ(chmod(m_locks.Path().c_str(), 01777), 0);
    ASSERT_EQ(chown(m_locks.Path().c_str(), nobody->uid, nobody->gid), 0);
    run = Cli(m_device);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("belongs to nobody, not to root or to this user"), std::string::npos)
        << run.output;
}

// Every spelling of one server port is one lock: a host name and its
// address, either scheme, any letter case.
TEST_F(DeviceLockRun, EverySpellingOfOneServerPortIsOneLock) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);  // a port nobody else takes meanwhile
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));

    const std::vector<std::string> spellings = {
        "rfc2217://localhost:" + port, "rfc2217://127.0.0.1:" + port, "SOCKET://LocalHost:" + port};
    for (const auto& holder : spellings) {
        CDeviceLock held;
        std::string refusal;
        ASSERT_TRUE(held.Take(platform::ResolvePort(1, holder, ""), refusal)) << refusal;
        for (const auto& other : spellings) {
            SCOPED_TRACE(holder + " held, " + other + " refused");
            const auto run = Cli(other);
            EXPECT_EQ(run.status, 1) << run.output;
            EXPECT_NE(run.output.find(other + " is in use by another updater"), std::string::npos)
                << run.output;
        }
    }
    // Another server port is another lock.
    CDeviceLock held;
    std::string refusal;
    ASSERT_TRUE(held.Take(platform::ResolvePort(1, spellings[0], ""), refusal)) << refusal;
    EXPECT_TRUE(
        CDeviceLock().Take(platform::ResolvePort(1, "rfc2217://127.0.0.2:" + port, ""), refusal))
        << refusal;
    close(listener);
}

}  // namespace
