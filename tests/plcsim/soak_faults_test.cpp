// The simulator's faults for the soak and the verify: what a compare sees
// over the boot ROM's mapped bytes, read protection, flipped and stray
// bytes, a pulled cable and a power cut while the flash is written.
#include <gtest/gtest.h>

#include <fstream>

#include "PlcsimHelpers.h"
#include "support/PlcFrame.h"

using simtest::SimProcess;
using simtest::Terminal;

namespace {

// The reply lines after the echo of `command`, sent with CR LF (echoed as CR
// on LPC17xx parts, as CR LF on LPC23xx).
std::string Answer(Terminal& line, const std::string& command) {
    line.Write(command + "\r\n");
    std::string all = line.ReadQuiet(300);
    if (all.rfind(command + "\r", 0) != 0) return "echo? " + all;
    all.erase(0, command.size() + 1);
    if (!all.empty() && all.front() == '\n') all.erase(0, 1);
    return all;
}

TEST(SoakFaults, CompareSeesTheBootRomOverTheLowestFlashBytes) {
    // Flash against flash, both erased: only the mapped bytes differ.
    const struct {
        const char* cpu;
        const char* compare;
        const char* answer;
    } cases[] = {
        {"LPC1768", "M 0 4096 256", "10\r\n0\r\n"}, {"LPC1768", "M 252 4348 8", "10\r\n0\r\n"},
        {"LPC1768", "M 256 4352 256", "0\r\n"},     {"LPC2364", "M 0 4096 64", "10\r\n0\r\n"},
        {"LPC2364", "M 64 4160 192", "0\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cpu) + " " + c.compare);
        SimProcess sim({"--cpu", c.cpu, "--start", "bootloader", "--synchronized", "--blank"});
        Terminal line(sim.Path());
        EXPECT_EQ(Answer(line, c.compare), c.answer);
    }
}

TEST(SoakFaults, ReadProtectedChipRefusesCompareAndRead) {
    const simtest::Scratch scratch("crp");
    for (const bool protectedChip : {true, false}) {
        SCOPED_TRACE(protectedChip);
        std::string flash(4096, '\x00');
        if (protectedChip) flash.replace(0x2FC, 4, "\x78\x56\x34\x12");  // CRP1
        std::ofstream(scratch.Path() + "old.bin", std::ios::binary) << flash;
        SimProcess sim(
            {"--start", "bootloader", "--synchronized", "--load", scratch.Path() + "old.bin"});
        Terminal line(sim.Path());
        EXPECT_EQ(Answer(line, "M 256 4352 256").substr(0, 4), protectedChip ? "19\r\n" : "10\r\n");
        EXPECT_EQ(Answer(line, "R 0 4").substr(0, 3), protectedChip ? "19\r" : "0\r\n");
    }
}

TEST(SoakFaults, FlippedAndStrayBytes) {
    const std::string synced = "Synchronized\r\n";
    {
        SimProcess sim({"--start", "bootloader", "--flip-rate", "1"});
        Terminal line(sim.Path());
        line.Write("?");
        const std::string reply = line.Read(synced.size());
        ASSERT_EQ(reply.size(), synced.size());
        for (std::size_t i = 0; i < reply.size(); ++i) EXPECT_NE(reply[i], synced[i]) << i;
    }
    {
        SimProcess sim({"--start", "bootloader", "--noise-rate", "1"});
        Terminal line(sim.Path());
        line.Write("?");
        const std::string reply = line.Read(2 * synced.size());
        ASSERT_EQ(reply.size(), 2 * synced.size());
        for (std::size_t i = 0; i < synced.size(); ++i) EXPECT_EQ(reply[2 * i + 1], synced[i]);
    }
}

TEST(SoakFaults, PulledCableCarriesNothingMore) {
    SimProcess sim({"--start", "bootloader", "--pull-cable-after", "5"});
    Terminal line(sim.Path());
    line.Write("?");
    EXPECT_EQ(line.ReadQuiet(300), "Synch");
    line.Write("Synchronized\r\n");
    EXPECT_EQ(line.ReadQuiet(300), "");
}

// After the cut the chip powers up again and its boot ROM decides: the
// firmware while sector 0 still holds valid code (the old firmware, the cut
// in sector 1), else the bootloader, which has to be synchronised again.
TEST(SoakFaults, PowerCutDuringACopyThenTheBootRomDecides) {
    const struct {
        const char* flash;
        const char* log;
        std::string probe;
        std::string answer;
    } cases[] = {
        {"--blank", "power-up: vector checksum invalid, staying in the bootloader", "?",
         "Synchronized\r\n"},
        {nullptr, "power-up: vector checksum valid, starting the firmware",
         std::string("\x01\x42\x00\x10\xA0", 5),
         testsupport::Frame(std::string("\x01\x42\x00", 3))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        const simtest::Scratch scratch("cut");
        const std::string log = scratch.Path() + "stderr.log";
        std::vector<std::string> args = {
            "--start",     "bootloader", "--synchronized", "--power-cut-at-copy", "1",
            "--power-off", "200"};
        if (c.flash != nullptr) args.push_back(c.flash);
        SimProcess sim(args, log);
        Terminal line(sim.Path());
        EXPECT_EQ(Answer(line, "U 23130"), "0\r\n");
        EXPECT_EQ(Answer(line, "P 1 1"), "0\r\n");
        line.Write("C 4096 268436992 256\r\n");
        EXPECT_EQ(line.ReadQuiet(500), "C 4096 268436992 256\r");  // the echo, then nothing
        EXPECT_TRUE(testsupport::WaitUntil(
            [&] { return simtest::ReadFile(log).find(c.log) != std::string::npos; }, 20000))
            << simtest::ReadFile(log);
        EXPECT_LT(simtest::ReadFile(log).find("power cut during copy 1"),
                  simtest::ReadFile(log).find(c.log));
        line.Write(c.probe);
        EXPECT_EQ(line.Read(c.answer.size()), c.answer);
    }
}

}  // namespace
