// flashupdate-cli beyond a single update: several PLCs at once (one updater
// process per PLC, one report row each, the results summed up in the exit
// status), the port list with devices, and a bad command line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "support/Scratch.h"
#include "tests/e2e/E2eSupport.h"

namespace {

using namespace std::chrono_literals;
using e2e::Bin;
using e2e::Process;

TEST(SeveralPlcs, ThreeSucceedOneSilentFailsWithRetryStatus) {
    e2e::Workspace ws("SeveralPlcs");
    ASSERT_TRUE(ws.PackImage(e2e::MakeFirmware("LPC1768", 6000, 31)));
    const auto imageBytes = std::filesystem::file_size(ws.folder + "fw.img");

    // Simulators 0..2 are bootloaders that answer; 3 is a PLC that never does.
    std::vector<std::unique_ptr<Process>> sims;
    std::vector<std::string> ptys;
    for (int i = 0; i < 4; ++i) {
        std::vector<std::string> argv = {Bin("plcsim"), "--dump",
                                         ws.folder + "dump" + std::to_string(i) + ".bin"};
        for (const auto& option : e2e::FieldLine()) argv.push_back(option);
        // In their bootloaders already (a shortcut): the test is about the summary of several runs.
        if (i < 3)
            argv.insert(argv.end(), {"--start", "bootloader"});
        else
            argv.insert(argv.end(), {"--start", "firmware", "--no-plc-answer"});
        sims.push_back(std::make_unique<Process>(argv));
        ASSERT_TRUE(sims.back()->WaitFor("\n", 30s));
        ptys.push_back(sims.back()->Output().substr(0, sims.back()->Output().find('\n')));
    }

    // A fresh hand-over names one port: the PLCs' updaters must leave it alone.
    e2e::WriteHandoverFlag(ws.folder, 9, 115200, "fw.img");
    const std::string report = ws.folder + "report.jsonl";
    Process cli({Bin("flashupdate-cli"), "--device",
                 ptys[0] + "," + ptys[1] + "," + ptys[2] + "," + ptys[3], "--folder", ws.folder,
                 "--isp-command", "off", "--image", "fw.img", "--report", report});
    EXPECT_EQ(cli.Wait(600s), 1) << cli.Output();  // failed, may succeed on retry
    EXPECT_TRUE(std::filesystem::exists(ws.folder + "quil2.bin.flg"));

    const auto rows = testsupport::ReadLines(report);
    ASSERT_EQ(rows.size(), 4u) << cli.Output();
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(ptys[static_cast<std::size_t>(i)]);
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const std::string& r) {
            return r.find("\"device\":\"" + ptys[static_cast<std::size_t>(i)] + "\"") !=
                   std::string::npos;
        });
        ASSERT_NE(row, rows.end());
        EXPECT_NE(row->find("\"station\":1,"), std::string::npos) << *row;
        if (i < 3) {
            EXPECT_NE(row->find("\"result\":\"success\",\"exit_code\":0,"), std::string::npos)
                << *row;
            EXPECT_NE(row->find("\"message\":\"Update Succeed,plase reset the power for PLC!\""),
                      std::string::npos)
                << *row;
            EXPECT_NE(row->find("\"cpu\":\"LPC1768\""), std::string::npos) << *row;
            EXPECT_NE(row->find("\"image\":\"fw.img\",\"image_bytes\":" +
                                std::to_string(imageBytes) + ","),
                      std::string::npos)
                << *row;
        } else {
            EXPECT_NE(row->find("\"result\":\"retry\",\"exit_code\":1,"), std::string::npos)
                << *row;
            EXPECT_NE(row->find("\"message\":\"Update Failed!\""), std::string::npos) << *row;
            EXPECT_NE(row->find("\"cpu\":null"), std::string::npos) << *row;
        }
    }
    // Each PLC's log ends its bar: full for the three, failed for the silent one.
    for (int i = 0; i < 4; ++i) {
        const std::string label = ptys[static_cast<std::size_t>(i)] + ": [";
        const auto full = cli.Output().rfind(label + "#");
        const auto empty = cli.Output().rfind(label + ".");
        const auto at = full == std::string::npos    ? empty
                        : empty == std::string::npos ? full
                                                     : std::max(full, empty);
        ASSERT_NE(at, std::string::npos) << cli.Output();
        const std::string line = cli.Output().substr(at, cli.Output().find('\n', at) - at);
        EXPECT_NE(line.find(i < 3 ? "] 100 %  done  " : "%  failed: synchronize"),
                  std::string::npos)
            << line;
    }
    // The summary table names every PLC with its result.
    const std::string& out = cli.Output();
    const auto table = out.substr(out.rfind("PLC "));
    for (int i = 0; i < 4; ++i) {
        const auto at = table.find(ptys[static_cast<std::size_t>(i)] + " ");
        ASSERT_NE(at, std::string::npos) << out;
        const auto line = table.substr(at, table.find('\n', at) - at);
        EXPECT_NE(line.find(i < 3 ? " success " : " retry "), std::string::npos) << line;
    }

    // The three that succeeded hold the image.
    const auto expected = e2e::ExpectedFlash("LPC1768", ws.firmware);
    for (int i = 0; i < 3; ++i) {
        sims[static_cast<std::size_t>(i)]->Signal(SIGTERM);
        ASSERT_EQ(sims[static_cast<std::size_t>(i)]->Wait(60s), 0);
        const auto dump = testsupport::ReadBytes(ws.folder + "dump" + std::to_string(i) + ".bin");
        ASSERT_GE(dump.size(), expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), dump.begin())) << i;
    }
}

// The report file of each PLC's process is made before it starts, in a new
// folder only this user reaches (no name another user could guess and put a
// link at), and the folder is gone after the run.
TEST(SeveralPlcs, TheirReportFilesAreInAPrivateFolder) {
    e2e::Workspace ws("PrivateReports");
    ASSERT_TRUE(ws.PackImage(e2e::MakeFirmware("LPC1768", 6000, 33)));
    std::vector<std::unique_ptr<Process>> sims;
    std::string devices;
    for (int i = 0; i < 2; ++i) {
        // PLCs that never answer: each run lasts until its tries are over.
        sims.push_back(std::make_unique<Process>(
            std::vector<std::string>{Bin("plcsim"), "--start", "firmware", "--no-plc-answer"}));
        ASSERT_TRUE(sims.back()->WaitFor("\n", 30s));
        devices +=
            (i > 0 ? "," : "") + sims.back()->Output().substr(0, sims.back()->Output().find('\n'));
    }
    testsupport::Scratch temp("temp");
    Process cli({"/usr/bin/env", "TMPDIR=" + temp.Path(), Bin("flashupdate-cli"), "--device",
                 devices, "--folder", ws.folder, "--isp-command", "off", "--image", "fw.img"});
    std::vector<std::filesystem::path> reports;
    const auto findReports = [&] {
        reports.clear();
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(temp.Path(), ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->path().extension() == ".jsonl") reports.push_back(it->path());
        return reports.size() == 2;
    };
    ASSERT_TRUE(testsupport::WaitUntil(findReports, 60000, 5)) << reports.size();
    for (const auto& report : reports) {
        SCOPED_TRACE(report.string());
        const auto folder = report.parent_path();
        EXPECT_FALSE(std::filesystem::equivalent(folder, temp.Path()));
        struct stat st {};
        ASSERT_EQ(lstat(folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(st.st_uid, geteuid());
        ASSERT_EQ(lstat(report.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 077, 0u);
    }
    EXPECT_EQ(cli.Wait(600s), 1) << cli.Output();
    EXPECT_TRUE(std::filesystem::is_empty(temp.Path()));
}

// The updater processes of the PLCs only share the parent: one killed in the
// middle of its run leaves the other to finish, and gets a row of its own.
TEST(SeveralPlcs, ACrashedUpdaterSpoilsNoOther) {
    e2e::Workspace ws("CrashedUpdater");
    ASSERT_TRUE(ws.PackImage(e2e::MakeFirmware("LPC1768", 6000, 32)));
    std::vector<std::unique_ptr<Process>> sims;
    std::vector<std::string> ptys;
    for (int i = 0; i < 2; ++i) {
        // In their bootloaders already (a shortcut): the test is about cutting several runs.
        // Paced at 9600 baud: the run lasts long enough to be cut.
        sims.push_back(std::make_unique<Process>(std::vector<std::string>{
            Bin("plcsim"), "--start", "bootloader", "--baud", "9600", "--split", "random"}));
        ASSERT_TRUE(sims.back()->WaitFor("\n", 30s));
        ptys.push_back(sims.back()->Output().substr(0, sims.back()->Output().find('\n')));
    }
    const std::string report = ws.folder + "report.jsonl";
    Process cli({Bin("flashupdate-cli"), "--device", ptys[0] + "," + ptys[1], "--folder", ws.folder,
                 "--isp-command", "off", "--image", "fw.img", "--report", report});
    // Both start together at the same pace: once one is programming, so is the other.
    ASSERT_TRUE(cli.WaitFor("%  program  ", 120s)) << cli.Output();

    // The parent's children, in the order it started them: the first is ptys[0]'s.
    std::ifstream childrenFile("/proc/" + std::to_string(cli.Pid()) + "/task/" +
                               std::to_string(cli.Pid()) + "/children");
    pid_t first = 0;
    ASSERT_TRUE(childrenFile >> first);
    kill(first, SIGKILL);

    EXPECT_EQ(cli.Wait(300s), 1) << cli.Output();
    const auto rows = testsupport::ReadLines(report);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[0].find("\"device\":\"" + ptys[0] + "\""), std::string::npos) << rows[0];
    EXPECT_NE(rows[0].find("\"result\":\"retry\",\"exit_code\":1,"), std::string::npos) << rows[0];
    EXPECT_NE(rows[0].find("status 137"), std::string::npos) << rows[0];
    EXPECT_NE(rows[1].find("\"device\":\"" + ptys[1] + "\""), std::string::npos) << rows[1];
    EXPECT_NE(rows[1].find("\"result\":\"success\""), std::string::npos) << rows[1];
}

// A ports/comN link shows with its number, its path and the device behind it.
TEST(ConsoleModes, ListPortsShowsNumberDeviceAndTarget) {
    e2e::Workspace ws("ListPorts");
    Process sim({Bin("plcsim"), "--ports-dir", ws.folder, "--com", "7"});
    ASSERT_TRUE(sim.WaitFor("\n", 30s));
    const std::string pty = sim.Output().substr(0, sim.Output().find('\n'));
    Process cli({Bin("flashupdate-cli"), "--list-ports", "--folder", ws.folder});
    EXPECT_EQ(cli.Wait(60s), 0) << cli.Output();
    const std::string& out = cli.Output();
    const auto at =
        out.find("\n7    ") != std::string::npos ? out.find("\n7    ") + 1 : out.rfind("7    ", 0);
    ASSERT_NE(at, std::string::npos) << out;
    const std::string line = out.substr(at, out.find('\n', at) - at);
    EXPECT_NE(line.find(ws.folder + "ports/com7"), std::string::npos) << line;
    EXPECT_NE(line.find("-> " + pty), std::string::npos) << line;
}

TEST(ConsoleModes, BadCommandLineExitsWithTwo) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--port", "x"},
                                                 {"--station", "0"},
                                                 {"--bogus"},
                                                 {"--port", "1,2", "--device", "/dev/null"}}) {
        std::vector<std::string> argv = {Bin("flashupdate-cli")};
        argv.insert(argv.end(), args.begin(), args.end());
        Process cli(argv);
        EXPECT_EQ(cli.Wait(60s), 2) << args.front() << ": " << cli.Output();
    }
}

}  // namespace
