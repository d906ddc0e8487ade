// traceview serves the trace channel: a real update by flashupdate-cli
// against plcsim reaches it, each line stamped with the time it arrived,
// on the screen and in the output file alike.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/ChildProcess.h"
#include "support/Scratch.h"
#include "support/TraceListener.h"
#include "tests/e2e/E2eSupport.h"

namespace {

using namespace std::chrono_literals;
using e2e::Bin;
using e2e::Process;

TEST(TraceView, StampsEveryLineOfARealUpdate) {
    e2e::Workspace ws("TraceView");
    ASSERT_TRUE(ws.PackImage(e2e::MakeFirmware("LPC1768", 3000, 41)));
    // A private channel: the socket lives in TMPDIR, which the children
    // inherit; a short path, as a socket address needs.
    const auto scratch = testsupport::Scratch::InSystemTemp();
    const std::string tmp = scratch.Path();
    const testsupport::ScopedTmpDir privateChannel(tmp);

    Process viewer({Bin("traceview"), "--once", "--output", ws.folder + "trace.log"});
    ASSERT_TRUE(viewer.WaitFor("traceview: serving", 30s)) << viewer.Output();
    EXPECT_TRUE(std::filesystem::exists(tmp + "/finchTest"));

    // In its bootloader already, unpaced (a shortcut): the test is about the trace viewer.
    Process sim({Bin("plcsim"), "--start", "bootloader"});
    ASSERT_TRUE(sim.WaitFor("\n", 30s));
    const std::string pty = sim.Output().substr(0, sim.Output().find('\n'));
    Process cli({Bin("flashupdate-cli"), "--device", pty, "--folder", ws.folder, "--isp-command",
                 "off", "--image", "fw.img"});
    EXPECT_EQ(cli.Wait(300s), 0) << cli.Output();
    EXPECT_EQ(viewer.Wait(60s), 0) << viewer.Output();  // --once: ends with the updater

    // Screen: "HH:MM:SS.mmm #1 text" for every line, the CPU's identification among them.
    const std::regex stamped(R"(^\d\d:\d\d:\d\d\.\d\d\d #1 .*)");
    std::istringstream screen(viewer.Output());
    std::string screenLines;
    int count = 0;
    for (std::string line; std::getline(screen, line);) {
        if (line.rfind("traceview: ", 0) == 0) continue;
        EXPECT_TRUE(std::regex_match(line, stamped)) << line;
        EXPECT_EQ(line.find('\r'), std::string::npos) << line;
        screenLines += line + "\n";
        ++count;
    }
    EXPECT_GT(count, 20);
    EXPECT_NE(screenLines.find(" #1 -- updater connected\n"), std::string::npos);
    EXPECT_NE(screenLines.find(" #1 CompareCPUID: ID = 0x26013F37,1768"), std::string::npos)
        << screenLines;
    EXPECT_NE(screenLines.find(" #1 -- updater disconnected\n"), std::string::npos);

    std::ifstream file(ws.folder + "trace.log");
    std::stringstream written;
    written << file.rdbuf();
    EXPECT_EQ(written.str(), screenLines);
}

// A viewer of another user serving the channel's socket gets nothing of a
// run: the updater checks who listens before it sends a line.
TEST(TraceView, AnotherUsersViewerGetsNothing) {
    const auto nobody = testsupport::OtherUserForTests();
    if (!nobody) GTEST_SKIP() << "only root can start a viewer as another user";
    e2e::Workspace ws("TraceViewOtherUser");
    ASSERT_TRUE(ws.PackImage(e2e::MakeFirmware("LPC1768", 3000, 42)));
    // In the system's temporary folder: a socket path under the build tree
    // can be longer than a socket address holds.
    const auto scratch = testsupport::Scratch::InSystemTemp();
    const std::string tmp = scratch.Path();
    // Writable by all, as /tmp is: the other user can put its socket there.
    std::filesystem::permissions(tmp,
                                 std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    const testsupport::ScopedTmpDir channel(tmp);

    const std::string screen = ws.folder + "screen.txt";
    const int screenFd = open(screen.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(screenFd, 0);
    testsupport::SpawnOptions asNobody;
    asNobody.asUser = nobody;
    asNobody.stdoutFd = screenFd;
    asNobody.stderrFd = screenFd;
    const pid_t viewer = testsupport::Spawn({Bin("traceview")}, asNobody);
    close(screenFd);
    ASSERT_GT(viewer, 0);
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
            return testsupport::ReadFile(screen).find("traceview: serving") != std::string::npos;
        },
        30000))
        << testsupport::ReadFile(screen);

    Process sim({Bin("plcsim"), "--start", "bootloader"});
    ASSERT_TRUE(sim.WaitFor("\n", 30s));
    const std::string pty = sim.Output().substr(0, sim.Output().find('\n'));
    Process cli({Bin("flashupdate-cli"), "--device", pty, "--folder", ws.folder, "--isp-command",
                 "off", "--image", "fw.img"});
    EXPECT_EQ(cli.Wait(300s), 0) << cli.Output();

    kill(viewer, SIGTERM);
    EXPECT_TRUE(testsupport::WaitPid(viewer, 30000, nullptr));
    const std::string seen = testsupport::ReadFile(screen);
    EXPECT_EQ(seen.find("CompareCPUID"), std::string::npos) << seen;
}

// A client that never ends its line: traceview keeps at most one capped
// line, looks at each byte once (a viewer that searched the whole held line
// at every read took minutes and all the memory sent), prints the line cut
// with a note and goes on with the next one.
TEST(TraceView, AnEndlessLineIsCutAndCostsNoMemory) {
    const auto scratch = testsupport::Scratch::InSystemTemp();  // a short socket path
    const testsupport::ScopedTmpDir channel(scratch.Path());
    // The screen goes to a file: a pipe nobody reads while the test sends
    // would hold the viewer.
    const std::string screen = scratch.Path() + "screen.txt";
    const int screenFd = open(screen.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(screenFd, 0);
    testsupport::SpawnOptions toFile;
    toFile.stdoutFd = toFile.stderrFd = screenFd;
    const pid_t viewer = testsupport::Spawn({Bin("traceview")}, toFile);
    close(screenFd);
    ASSERT_GT(viewer, 0);
    const auto shows = [&](const std::string& text) {
        return testsupport::WaitUntil(
            [&] { return testsupport::ReadFile(screen).find(text) != std::string::npos; }, 60000);
    };
    ASSERT_TRUE(shows("traceview: serving")) << testsupport::ReadFile(screen);

    const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = scratch.Path() + "finchTest";
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // A viewer that falls behind makes a send wait: at most 60 s each.
    const timeval wait{60, 0};
    setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    const std::string block(1 << 20, 'x');
    bool sent = true;
    for (int i = 0; i < 64 && sent; ++i)
        sent = send(client, block.data(), block.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(block.size());
    const std::string last = "\nlast line\r\n";
    sent = sent && send(client, last.data(), last.size(), MSG_NOSIGNAL) ==
                       static_cast<ssize_t>(last.size());
    EXPECT_TRUE(sent) << "the viewer did not take the 64 MB";
    EXPECT_TRUE(shows(" #1 last line"));

    std::string peak;
    std::ifstream status("/proc/" + std::to_string(viewer) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) peak = line;
    close(client);
    kill(viewer, SIGTERM);
    EXPECT_TRUE(testsupport::WaitPid(viewer, 30000, nullptr));
    const std::string seen = testsupport::ReadFile(screen);
    EXPECT_NE(seen.find(std::string(100, 'x') + " [line cut: longer than 65536 bytes]\n"),
              std::string::npos);
    EXPECT_EQ(seen.find(std::string(65537, 'x')), std::string::npos);
    ASSERT_FALSE(peak.empty());
    EXPECT_LT(std::stol(peak.substr(6)), 32 * 1024) << peak;  // kB: not the 64 MB sent
}

// A client that opens connections without end gets no more than 64 served
// at once: one more is closed at once, and a place that frees is served again.
TEST(TraceView, ConnectionsBeyondTheCapAreClosed) {
    const auto scratch = testsupport::Scratch::InSystemTemp();  // a short socket path
    const testsupport::ScopedTmpDir channel(scratch.Path());
    Process viewer({Bin("traceview")});
    ASSERT_TRUE(viewer.WaitFor("traceview: serving", 30s)) << viewer.Output();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = scratch.Path() + "finchTest";
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const auto connectOne = [&] {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        return fd;
    };
    // Closed by the viewer: the end of the stream arrives within 30 s.
    const auto closedByViewer = [](int fd) {
        pollfd p{fd, POLLIN, 0};
        char byte = 0;
        return poll(&p, 1, 30000) == 1 && recv(fd, &byte, 1, 0) == 0;
    };

    std::vector<int> clients;
    for (int i = 0; i < 64; ++i) clients.push_back(connectOne());
    ASSERT_TRUE(viewer.WaitFor(" #64 -- updater connected", 30s)) << viewer.Output();
    const int extra = connectOne();
    EXPECT_TRUE(closedByViewer(extra));
    EXPECT_TRUE(
        viewer.WaitFor(" #65 -- connection closed: 64 updaters are connected already", 30s));
    close(extra);

    close(clients.front());
    ASSERT_TRUE(viewer.WaitFor(" #1 -- updater disconnected", 30s));
    clients.front() = connectOne();
    EXPECT_TRUE(viewer.WaitFor(" #66 -- updater connected", 30s)) << viewer.Output();
    for (const int fd : clients) close(fd);
    viewer.Signal(SIGTERM);
    viewer.Wait(30s);
}

}  // namespace
