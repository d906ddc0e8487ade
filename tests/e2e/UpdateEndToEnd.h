#pragma once
// The end-to-end fixture: plcsim and flashupdate-cli as real processes on a
// real pseudo-terminal in a scratch program folder, and the checks of the
// simulator's whole flash after a run.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/E2eSupport.h"

namespace e2e {

using namespace std::chrono_literals;

class UpdateEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        ws = std::make_unique<Workspace>(
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }

    // Starts plcsim on the field path (FieldLine) with `options` after it,
    // which may change any of it; returns the terminal it serves.
    std::string StartSim(std::vector<std::string> options) {
        std::vector<std::string> field = FieldLine();
        options.insert(options.begin(), field.begin(), field.end());
        return StartSimUnpaced(options);
    }

    // plcsim with `options` alone: replies as fast as the terminal takes
    // them, each in one piece. A shortcut: the caller says why.
    std::string StartSimUnpaced(std::vector<std::string> options) {
        std::vector<std::string> argv = {Bin("plcsim"), "--dump", ws->folder + "dump.bin"};
        argv.insert(argv.end(), options.begin(), options.end());
        sim = std::make_unique<Process>(argv);
        if (!sim->WaitFor("\n", 30s)) return {};
        return sim->Output().substr(0, sim->Output().find('\n'));
    }

    // plcsim for `cpu` on the field path with 96 KB of old firmware in its
    // flash, as a PLC in the field holds it.
    std::string StartSimWithOldFirmware(const std::string& cpu, std::vector<std::string> options) {
        old = ExpectedFlash(cpu, MakeFirmware(cpu, 96 * 1024, 99));  // a valid vector checksum
        testsupport::WriteFile(ws->folder + "old.bin", old);
        options.insert(options.end(), {"--cpu", cpu, "--load", ws->folder + "old.bin"});
        return StartSim(options);
    }

    // Ends the simulator; its whole flash must still be the old firmware.
    void ExpectOldFirmwareUntouched() {
        sim->Signal(SIGTERM);
        ASSERT_EQ(sim->Wait(60s), 0) << sim->Output();
        const auto dump = testsupport::ReadBytes(ws->folder + "dump.bin");
        ASSERT_GE(dump.size(), old.size());
        EXPECT_TRUE(std::equal(old.begin(), old.end(), dump.begin())) << "the old firmware changed";
        EXPECT_TRUE(std::all_of(dump.begin() + static_cast<long>(old.size()), dump.end(),
                                [](std::uint8_t b) { return b == 0xFF; }));
    }

    // Runs flashupdate-cli on the simulator's terminal; returns its status.
    std::unique_ptr<Process> StartCli(const std::string& pty, std::vector<std::string> options) {
        std::vector<std::string> argv = {Bin("flashupdate-cli"), "--device", pty, "--folder",
                                         ws->folder};
        argv.insert(argv.end(), options.begin(), options.end());
        return std::make_unique<Process>(argv);
    }

    // Ends the simulator and checks its flash against the image.
    void ExpectFlashed(const std::string& cpu) {
        sim->Signal(SIGTERM);
        ASSERT_EQ(sim->Wait(60s), 0) << sim->Output();
        EXPECT_NE(sim->Output().find("vector checksum: valid"), std::string::npos) << sim->Output();
        const auto dump = testsupport::ReadBytes(ws->folder + "dump.bin");
        const auto expected = e2e::ExpectedFlash(cpu, ws->firmware);
        ASSERT_GE(dump.size(), expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), dump.begin()))
            << "flash differs from the image";
        const auto firstUnerased =
            std::find_if(dump.begin() + static_cast<long>(expected.size()), dump.end(),
                         [](std::uint8_t b) { return b != 0xFF; });
        EXPECT_EQ(firstUnerased, dump.end())
            << "flash byte written at " << (firstUnerased - dump.begin()) << " beyond the image";
    }

    // The first line of a file (a report row), or "" when there is none.
    static std::string FirstLine(const std::string& path) {
        std::ifstream in(path);
        std::string line;
        std::getline(in, line);
        return line;
    }

    static int Count(const std::string& text, const std::string& what) {
        int n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    // In the updater's traffic trace: how often a write follows a write with
    // no read between them, that is a line sent before the previous line's
    // echo was read.
    static int WritesBackToBack(const std::string& trace) {
        int n = 0;
        bool afterWrite = false;
        for (auto at = trace.find(" len="); at != std::string::npos;
             at = trace.find(" len=", at + 1)) {
            const bool write = at >= 5 && trace.compare(at - 5, 5, "write") == 0;
            const bool read = at >= 5 && trace.compare(at - 5, 5, "read ") == 0;
            if (write && afterWrite) ++n;
            if (write || read) afterWrite = write;
        }
        return n;
    }

    std::unique_ptr<Workspace> ws;
    std::unique_ptr<Process> sim;
    std::vector<std::uint8_t> old;  // StartSimWithOldFirmware's flash
};

const char* const kSuccess = "[OK] Update Succeed,plase reset the power for PLC!";
const char* const kPowerCycle = "] Please power off PLC first,and then power on again!";

}  // namespace e2e
