// flashupdate-cli --events as a script or a test station reads it: standard
// output carries one JSON object a line, the phases in the run's order, a
// progress that never goes back and ends at the image's size, and last the
// result, whose facts are those of the run and of the PLC's flash.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/Sha256.h"
#include "tests/e2e/UpdateEndToEnd.h"

namespace {

using namespace e2e;
using nlohmann::json;

class EventsEndToEnd : public UpdateEndToEnd {
  protected:
    struct EventRun {
        int status = -1;
        std::vector<json> events;  // every line of standard output
        std::string err;           // standard error
        std::string out;           // standard output as written
    };

    // Runs flashupdate-cli --events with standard output and error kept
    // apart; every line of standard output must be a JSON object.
    EventRun RunEvents(const std::string& device, std::vector<std::string> options) {
        std::vector<std::string> argv = {
            Bin("flashupdate-cli"), "--events", "--device", device, "--folder", ws->folder};
        argv.insert(argv.end(), options.begin(), options.end());
        const std::string outPath = ws->folder + "events.out", errPath = ws->folder + "events.err";
        testsupport::SpawnOptions spawn;
        spawn.stdoutFd = open(outPath.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        spawn.stderrFd = open(errPath.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        const pid_t pid = testsupport::Spawn(argv, spawn);
        close(spawn.stdoutFd);
        close(spawn.stderrFd);
        EventRun run;
        run.status = testsupport::WaitExit(pid, 300000);
        run.out = testsupport::ReadFile(outPath);
        run.err = testsupport::ReadFile(errPath);
        for (const auto& line : testsupport::ReadLines(outPath)) {
            const json event = json::parse(line, nullptr, false);
            EXPECT_TRUE(event.is_object() && event["event"].is_string() &&
                        event["seconds"].is_number())
                << line;
            run.events.push_back(event);
        }
        return run;
    }

    static std::vector<json> Of(const EventRun& run, const std::string& kind) {
        std::vector<json> found;
        for (const auto& e : run.events)
            if (e.value("event", "") == kind) found.push_back(e);
        return found;
    }
};

// Old firmware in a running PLC, the whole way: stop, the wait for the
// bootloader, erase and program with the compare after each copy.
TEST_F(EventsEndToEnd, AnUpdateIsFollowedFromItsEvents) {
    ASSERT_TRUE(ws->PackImage(MakeFirmware("LPC1768", 48 * 1024, 91)));
    // Paced at the line's speed: the programming lasts seconds, not one look.
    const std::string pty =
        StartSimWithOldFirmware("LPC1768", {"--start", "firmware", "--baud", "115200"});
    ASSERT_FALSE(pty.empty());
    const std::string report = ws->folder + "report.jsonl";
    const EventRun run =
        RunEvents(pty, {"--image", "fw.img", "--baud", "115200", "--verify", "--report", report});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    ExpectFlashed("LPC1768");
    ASSERT_FALSE(run.events.empty());

    // The time since the start never goes back.
    for (std::size_t i = 1; i < run.events.size(); ++i)
        EXPECT_GE(run.events[i]["seconds"], run.events[i - 1]["seconds"]) << run.out;

    // Each phase once, in the run's order: the run tells each as it enters
    // it, the short ones too.
    const std::vector<std::string> order = {"stop-plc", "wait-for-bootloader", "synchronize",
                                            "erase", "program+verify"};
    std::vector<std::string> phases;
    for (const auto& e : Of(run, "phase")) phases.push_back(e["phase"]);
    EXPECT_EQ(phases, order) << run.out;

    // Progress: never back, and at its end the whole image written.
    const auto progress = Of(run, "progress");
    ASSERT_GE(progress.size(), 10u) << run.out;
    for (std::size_t i = 1; i < progress.size(); ++i) {
        EXPECT_GE(progress[i]["percent"], progress[i - 1]["percent"]) << progress[i];
        EXPECT_GE(progress[i]["bytes_done"], progress[i - 1]["bytes_done"]) << progress[i];
        EXPECT_LE(progress[i]["bytes_done"], progress[i]["bytes_total"]) << progress[i];
    }
    EXPECT_EQ(progress.back()["percent"], 100.0);
    EXPECT_EQ(progress.back()["bytes_total"], 48 * 1024);
    EXPECT_EQ(progress.back()["bytes_done"], 48 * 1024);

    // The success box, then the result as the last line.
    const auto messages = Of(run, "message");
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back()["caption"], "OK");
    EXPECT_EQ(messages.back()["text"], "Update Succeed,plase reset the power for PLC!");
    EXPECT_EQ(messages.back()["icon"], "none");  // the box as the dialog shows it
    const json& result = run.events.back();
    ASSERT_EQ(result["event"], "result") << run.out;
    EXPECT_EQ(Of(run, "result").size(), 1u);
    EXPECT_EQ(result["outcome"], "success");
    EXPECT_EQ(result["reason"], "succeeded");
    EXPECT_EQ(result["result"], "success");
    EXPECT_EQ(result["exit_code"], run.status);
    EXPECT_EQ(result["message"], "Update Succeed,plase reset the power for PLC!");
    EXPECT_EQ(result["operation"], "update");
    EXPECT_EQ(result["cpu"], "LPC1768");
    EXPECT_TRUE(result["boot_code"].is_string()) << result;
    EXPECT_TRUE(result["firmware_version"].is_number()) << result;
    EXPECT_EQ(result["verify"], "passed");
    // What was written is what the flash now holds from address 0.
    const auto flash = ExpectedFlash("LPC1768", ws->firmware);
    ASSERT_TRUE(result["written_bytes"].is_number()) << result;
    const auto written = result["written_bytes"].get<std::size_t>();
    ASSERT_GE(written, ws->firmware.size());
    ASSERT_LE(written, flash.size());
    platform::Sha256Digest digest{};
    ASSERT_TRUE(platform::Sha256(flash.data(), written, digest));
    EXPECT_EQ(result["written_sha256"], platform::Sha256Hex(digest));
    // The report row of the same run says the same about the PLC.
    const json row = json::parse(FirstLine(report));
    for (const char* field :
         {"model_code", "model_name", "firmware_version", "hardware_version", "cpu", "part_id",
          "boot_code", "unique_id", "written_bytes", "written_sha256", "resends", "verify",
          "result", "exit_code", "message", "operation"})
        EXPECT_EQ(result[field], row[field]) << field;
}

// An image chosen by model is known once the model is read, before the wait
// for the bootloader: from then on the progress counts its bytes, and the
// time left is the run's, not a guess of a typical image's size.
TEST_F(EventsEndToEnd, TheTimeLeftCountsTheModelsImageFromTheWaitOn) {
    ASSERT_TRUE(ws->PackImage(MakeFirmware("LPC1768", 64 * 1024, 17), "zan18acr_v2.bin"));
    for (const char* lib : {"libZANUpdate.so", "libCodeBook.so"})
        ASSERT_TRUE(testsupport::WriteFile(ws->folder + lib, testsupport::ReadBytes(Bin(lib))));
    const std::string pty = StartSimWithOldFirmware("LPC1768", {"--model-name", "ZAN-18AC-R"});
    ASSERT_FALSE(pty.empty());
    const EventRun run = RunEvents(pty, {"--baud", "115200"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    ExpectFlashed("LPC1768");

    const json& result = run.events.back();
    ASSERT_EQ(result["event"], "result") << run.out;
    const auto progress = Of(run, "progress");
    ASSERT_FALSE(progress.empty()) << run.out;
    const json total = progress.back()["bytes_total"];
    bool waiting = false;
    const json* first = nullptr;  // the first look at the run during the wait
    for (const auto& e : run.events) {
        if (e.value("event", "") == "phase")
            waiting = waiting || e["phase"] == "wait-for-bootloader";
        if (!waiting || e.value("event", "") != "progress") continue;
        EXPECT_EQ(e["bytes_total"], total) << e;
        if (first == nullptr) first = &e;
    }
    ASSERT_NE(first, nullptr) << run.out;
    // The estimate against what the run then took: within half either way.
    ASSERT_TRUE((*first)["seconds_left"].is_number()) << *first;
    const double estimated = (*first)["seconds_left"].get<double>();
    const double took = result["seconds"].get<double>() - (*first)["seconds"].get<double>();
    EXPECT_GT(estimated, took * 0.5) << *first << " took " << took << " s";
    EXPECT_LT(estimated, took * 1.5) << *first << " took " << took << " s";
}

// Runs that fail: the result object names the reason and carries the exit
// status the process ends with; standard output stays JSON throughout.
TEST_F(EventsEndToEnd, AFailedRunEndsWithItsReasonAndExitStatus) {
    const struct {
        const char* name;
        std::vector<std::string> sim;  // empty: no simulator, `device` is opened
        const char* device;
        std::vector<std::string> cli;
        const char* outcome;
        const char* reason;
        int exit;
        const char* message;  // the start of the result's message
    } cases[] = {
        {"PLC that never answers",
         {"--start", "firmware", "--no-plc-answer"},
         "",
         {"--image", "fw.img"},
         "failure",
         "no-answer",
         1,
         "Update Failed!"},
        {"image larger than the chip",
         {"--start", "bootloader"},
         "",
         {"--isp-command", "off", "--image", "big.img"},
         "failure",
         "image-refused",
         3,
         "Image too large: big.img holds data up to address 0x00027FFF"},
        {"port that does not open",
         {},
         "/nonexistent/ttyS9",
         {"--image", "fw.img"},
         "not-started",
         "none",
         1,
         ""},
    };
    ASSERT_TRUE(ws->PackImage(MakeFirmware("LPC2364", 160 * 1024, 92), "big.img"));
    ASSERT_TRUE(ws->PackImage(MakeFirmware("LPC2364", 6000, 93)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string device = c.device;
        if (!c.sim.empty()) {
            device = StartSimWithOldFirmware("LPC2364", c.sim);
            ASSERT_FALSE(device.empty());
        }
        const EventRun run = RunEvents(device, c.cli);
        EXPECT_EQ(run.status, c.exit) << run.out << run.err;
        ASSERT_FALSE(run.events.empty()) << run.err;
        const json& result = run.events.back();
        ASSERT_EQ(result["event"], "result") << run.out;
        EXPECT_EQ(result["outcome"], c.outcome) << result;
        EXPECT_EQ(result["reason"], c.reason) << result;
        EXPECT_EQ(result["exit_code"], run.status) << result;
        EXPECT_EQ(result["message"].get<std::string>().rfind(c.message, 0), 0u) << result;
        EXPECT_EQ(result["verify"], "not-done") << result;
        if (!c.sim.empty()) {
            // The box the run showed is the last message before the result.
            const auto messages = Of(run, "message");
            ASSERT_FALSE(messages.empty()) << run.out;
            EXPECT_EQ(messages.back()["caption"], "ERR");
            EXPECT_EQ(messages.back()["text"], result["message"]);
            ExpectOldFirmwareUntouched();
        } else {
            // The system's reason stays on standard error, as without --events.
            EXPECT_NE(run.err.find("cannot open /nonexistent/ttyS9"), std::string::npos) << run.err;
        }
    }
}

// --detect prints its facts as lines of text; with --events they are in the
// result object and standard output stays JSON.
TEST_F(EventsEndToEnd, DetectGivesItsFactsInTheResult) {
    testsupport::WriteFile(ws->folder + "load.bin",
                           ExpectedFlash("LPC1768", MakeFirmware("LPC1768", 4096, 94)));
    const std::string pty =
        StartSim({"--load", ws->folder + "load.bin", "--model-name", "ZAN-TEST-9", "--fw-version",
                  "515", "--hw-version", "7", "--boot-version", "9.3"});
    ASSERT_FALSE(pty.empty());
    const EventRun run = RunEvents(pty, {"--detect", "--stay-in-bootloader"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_FALSE(run.events.empty());
    const json& result = run.events.back();
    ASSERT_EQ(result["event"], "result") << run.out;
    EXPECT_EQ(result["outcome"], "success");
    EXPECT_EQ(result["operation"], "detect");
    EXPECT_EQ(result["model_name"], "ZAN-TEST-9");
    EXPECT_EQ(result["firmware_version"], 515);
    EXPECT_EQ(result["hardware_version"], 7);
    EXPECT_EQ(result["part_id"], "0x26013F37");
    EXPECT_EQ(result["boot_code"], "9.3");
    EXPECT_EQ(result["code_valid"], true);
    EXPECT_EQ(result["left_in"], "its bootloader (--stay-in-bootloader)");
    EXPECT_EQ(result["written_bytes"], nullptr);  // nothing written
}

}  // namespace
