// The command line's choices for rollouts to units far away, on a running
// PLC with old firmware in the field's conditions (paced, replies cut in
// random pieces): --if-different writes only a flash that differs and ends
// "Unchanged" with nothing erased or written; --start-after starts the new
// firmware instead of asking for a power cycle; --skip-if-version leaves a
// unit that runs the version running, never stopped, and --check-version
// only asks; a second updater on the same device is refused while the first
// holds it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "platform/Sha256.h"
#include "support/PlcsimLog.h"
#include "tests/e2e/UpdateEndToEnd.h"

namespace {

using namespace e2e;
using nlohmann::json;

class RolloutOptions : public UpdateEndToEnd {
  protected:
    // plcsim as a PLC in the field with old firmware, its traffic logged
    // (--verbose) to a file: a log nobody reads while the updater runs must
    // not fill a pipe and stall the simulator.
    std::string StartFieldSim(const std::vector<std::string>& more = {}) {
        old = ExpectedFlash("LPC1768", MakeFirmware("LPC1768", 96 * 1024, 99));
        testsupport::WriteFile(ws->folder + "old.bin", old);
        std::vector<std::string> argv = {"sh",
                                         "-c",
                                         "exec \"$0\" \"$@\" 2>\"" + LogPath() + "\"",
                                         Bin("plcsim"),
                                         "--dump",
                                         ws->folder + "dump.bin",
                                         "--cpu",
                                         "LPC1768",
                                         "--load",
                                         ws->folder + "old.bin",
                                         "--start",
                                         "firmware",
                                         "--baud",
                                         "115200",
                                         "--split",
                                         "random",
                                         "--verbose"};
        argv.insert(argv.end(), more.begin(), more.end());
        sim = std::make_unique<Process>(argv);
        if (!sim->WaitFor("\n", 30s)) return {};
        return sim->Output().substr(0, sim->Output().find('\n'));
    }
    std::string LogPath() const { return ws->folder + "plcsim.log"; }
    std::string Log() const { return testsupport::ReadFile(LogPath()); }

    // Waits until the log shows `text` after its first `from` bytes.
    bool LogShows(const std::string& text, std::size_t from) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string log = Log();
            if (log.size() > from && log.find(text, from) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // One update through --events --quiet; its result line, parsed.
    json RunUpdate(const std::string& pty, std::vector<std::string> options, int& status) {
        options.insert(options.end(),
                       {"--events", "--quiet", "--image", "fw.img", "--baud", "115200"});
        auto cli = StartCli(pty, options);
        status = cli->Wait(300s);
        const std::string out = cli->Output();
        const auto at = out.rfind("{\"event\":\"result\"");
        return at == std::string::npos ? json()
                                       : json::parse(out.substr(at, out.find('\n', at) - at));
    }

    // Image writes (W) and copies (C) the bootloader received since `from`
    // in the simulator's log.
    int WritesSince(std::size_t from) {
        const std::string log = Log().substr(from);
        return Count(log, "plcsim <- W ") + Count(log, "plcsim <- C ");
    }

    // Whether the PLC received the stop frame (station 1, command 0x42)
    // since `from`, however its bytes were cut into reads.
    bool StoppedSince(std::size_t from) {
        return testsupport::WireBytes(Log().substr(from)).first.find("<01>B") != std::string::npos;
    }

    // One --check-version run; its result line, parsed.
    json CheckVersion(const std::string& pty, int version, int& status) {
        auto cli = StartCli(pty, {"--events", "--quiet", "--check-version", std::to_string(version),
                                  "--baud", "115200"});
        status = cli->Wait(120s);
        const std::string out = cli->Output();
        const auto at = out.rfind("{\"event\":\"result\"");
        return at == std::string::npos ? json()
                                       : json::parse(out.substr(at, out.find('\n', at) - at));
    }
};

TEST_F(RolloutOptions, IfDifferentWritesOnceThenLeavesTheUnitAsItRuns) {
    ASSERT_TRUE(ws->PackImage(MakeFirmware("LPC1768", 6 * 1024, 29)));
    const std::string pty = StartFieldSim();
    ASSERT_FALSE(pty.empty());
    platform::Sha256Digest digest{};
    const auto imageFile = testsupport::ReadBytes(ws->folder + "fw.img");
    ASSERT_TRUE(platform::Sha256(imageFile.data(), imageFile.size(), digest));

    // Old firmware: the compare finds a difference, the image is written,
    // verified and started.
    int status = -1;
    json first = RunUpdate(pty, {"--if-different", "--start-after", "--verify"}, status);
    ASSERT_EQ(status, 0) << first.dump();
    EXPECT_EQ(first["schema"], 1);
    EXPECT_EQ(first["outcome"], "success");
    EXPECT_EQ(first["reason"], "succeeded");
    EXPECT_EQ(first["exit_code"], 0);
    EXPECT_EQ(first["flash"], "written");
    EXPECT_EQ(first["changed"], true);
    EXPECT_EQ(first["bytes_written"], 6 * 1024);
    EXPECT_EQ(first["verify_result"], "match");
    EXPECT_EQ(first["started"], true);
    EXPECT_EQ(first["image"], "fw.img");
    EXPECT_EQ(first["image_sha256"], platform::Sha256Hex(digest));
    EXPECT_EQ(first["part_id"], "0x26013F37");
    EXPECT_EQ(first["model_name"], "DEMO-PLC");
    EXPECT_TRUE(first["boot_code"].is_string() && first["unique_id"].is_string()) << first.dump();
    EXPECT_EQ(first["left_in"].get<std::string>().rfind("its new firmware, started with G ", 0),
              0u);
    EXPECT_NE(first["message"].get<std::string>().find("no power cycle is needed"),
              std::string::npos);
    ASSERT_TRUE(LogShows("plcsim: go: the firmware runs", 0)) << Log();
    EXPECT_GT(WritesSince(0), 0);

    // The unit holds the image now: the second run compares, writes
    // nothing, and restarts the firmware it stopped.
    const std::size_t before = Log().size();
    json second = RunUpdate(pty, {"--if-different"}, status);
    ASSERT_EQ(status, 0) << second.dump();
    EXPECT_EQ(second["outcome"], "success");
    EXPECT_EQ(second["flash"], "unchanged");
    EXPECT_EQ(second["changed"], false);
    EXPECT_EQ(second["bytes_written"], 0);
    EXPECT_EQ(second["verify_result"], "match");
    EXPECT_EQ(second["started"], true);
    EXPECT_EQ(second["message"].get<std::string>().rfind("Unchanged: ", 0), 0u);
    ASSERT_TRUE(LogShows("plcsim: go: the firmware runs", before)) << Log().substr(before);
    EXPECT_EQ(WritesSince(before), 0) << Log().substr(before);
    EXPECT_EQ(Count(Log().substr(before), "plcsim <- E "), 0);
    ExpectFlashed("LPC1768");
}

// A unit whose running firmware reports the version is left running: no stop
// frame, nothing erased or written, in seconds. Another version is updated;
// so is a PLC that tells its model only once stopped (the order of before),
// and one whose firmware reports no version: its reply's stand-in (the
// hardware version) equals the version asked, yet says nothing of the firmware.
TEST_F(RolloutOptions, SkipIfVersionLeavesAUnitThatRunsItRunning) {
    ASSERT_TRUE(ws->PackImage(MakeFirmware("LPC1768", 4 * 1024, 32)));
    const struct {
        const char* name;
        std::vector<std::string> sim;
        const char* version;
        bool leftRunning;
    } cases[] = {
        {"model while running", {"--fw-version", "516"}, "516", true},
        {"model only once stopped", {"--fw-version", "516", "--model-when-stopped"}, "516", false},
        {"no version reported", {"--no-version-marker", "--hw-version", "0"}, "0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pty = StartFieldSim(c.sim);
        ASSERT_FALSE(pty.empty());
        int status = -1;
        const auto started = std::chrono::steady_clock::now();
        json same = RunUpdate(pty, {"--skip-if-version", c.version, "--start-after"}, status);
        ASSERT_EQ(status, 0) << same.dump();
        if (c.leftRunning) {
            EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
            EXPECT_EQ(same["flash"], "unchanged");
            EXPECT_EQ(same["changed"], false);
            EXPECT_EQ(same["started"], false);
            EXPECT_EQ(same["firmware_version"], 516);
            EXPECT_EQ(same["firmware_version_reported"], true);
            EXPECT_EQ(same["left_in"], "its firmware, running: it was not stopped");
            EXPECT_EQ(same["message"],
                      "Unchanged: the PLC runs firmware version 516 already; it was not stopped, "
                      "and nothing was erased or written.");
            EXPECT_FALSE(StoppedSince(0)) << Log();
            EXPECT_EQ(WritesSince(0), 0);
            const std::size_t before = Log().size();
            json other = RunUpdate(pty, {"--skip-if-version", "517", "--start-after"}, status);
            ASSERT_EQ(status, 0) << other.dump();
            EXPECT_EQ(other["flash"], "written");
            EXPECT_TRUE(StoppedSince(before));
        } else {
            // It is stopped and updated as without the option.
            EXPECT_EQ(same["flash"], "written");
            EXPECT_TRUE(StoppedSince(0));
        }
        ExpectFlashed("LPC1768");
    }
}

// --check-version asks the running firmware and never stops it: status 0
// for the version, 3 for another one or none reported, 1 for a PLC that
// tells its model only once stopped. The flash is the old firmware's all
// along.
TEST_F(RolloutOptions, CheckVersionOnlyAsks) {
    const struct {
        const char* name;
        std::vector<std::string> sim;
        int asked;
        int status;
        const char* message;
        json reported;
    } cases[] = {
        {"runs it",
         {"--fw-version", "516"},
         516,
         0,
         "Version matches: the PLC runs firmware version 516; it was not stopped.",
         true},
        {"runs another",
         {"--fw-version", "258"},
         516,
         3,
         "Version differs: the PLC runs firmware version 258, not 516; it was not stopped.",
         true},
        {"reports none",
         {"--no-version-marker", "--hw-version", "0"},
         0,
         3,
         "Version unknown: the PLC's firmware does not report its firmware version; it was not "
         "stopped.",
         false},
        {"tells only once stopped",
         {"--model-when-stopped"},
         516,
         1,
         "No answer: the PLC's firmware did not tell its model while running; it was not "
         "stopped.",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pty = StartFieldSim(c.sim);
        ASSERT_FALSE(pty.empty());
        int status = -1;
        const json result = CheckVersion(pty, c.asked, status);
        EXPECT_EQ(status, c.status) << result.dump();
        EXPECT_EQ(result["operation"], "check-version");
        EXPECT_EQ(result["message"], c.message);
        EXPECT_EQ(result["firmware_version_reported"], c.reported);
        EXPECT_EQ(result["flash"], "untouched");
        EXPECT_FALSE(StoppedSince(0)) << Log();
        ExpectOldFirmwareUntouched();
    }
}

// A second updater on the same device is refused at once and names the
// first; the first goes on undisturbed.
TEST_F(RolloutOptions, ASecondUpdaterOnTheSameDeviceIsRefused) {
    ASSERT_TRUE(ws->PackImage(MakeFirmware("LPC1768", 4 * 1024, 30)));
    const std::string pty = StartFieldSim();
    ASSERT_FALSE(pty.empty());
    auto first = StartCli(pty, {"--events", "--image", "fw.img", "--baud", "115200"});
    ASSERT_TRUE(first->WaitFor("\"event\":\"phase\"", 60s)) << first->Output();

    int status = -1;
    const auto started = std::chrono::steady_clock::now();
    const json refused = RunUpdate(pty, {}, status);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(refused["outcome"], "not-started");
    const std::string text = refused["message"];
    EXPECT_NE(text.find(pty + " is in use by another updater (process " +
                        std::to_string(first->Pid()) + " (flashupdate-cli))"),
              std::string::npos)
        << text;

    ASSERT_EQ(first->Wait(300s), 0) << first->Output();
    ExpectFlashed("LPC1768");
}

}  // namespace
