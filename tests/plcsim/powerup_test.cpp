// What the flash holds at the first power-on (an old firmware unless told
// otherwise), the boot ROM's valid-code check at each power-up, and a
// firmware that erases its flash when it enters ISP.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <functional>

#include "PlcsimHelpers.h"
#include "support/PlcFrame.h"

using simtest::Scratch;
using simtest::SimProcess;
using simtest::Terminal;

namespace {

const std::string kStop("\x01\x42\x00\x10\xA0", 5);
const std::string kEnterIsp("\x01\xAC\xAA\x55\x5B\x66\x1B", 7);
const std::string kStopAck = testsupport::Frame(std::string("\x01\x42\x00", 3));
const std::string kValidLine = "power-up: vector checksum valid, starting the firmware";
const std::string kInvalidLine = "power-up: vector checksum invalid, staying in the bootloader";

std::uint32_t Word(const std::string& flash, std::size_t at) {
    std::uint32_t w = 0;
    for (int i = 3; i >= 0; --i) w = (w << 8) | static_cast<std::uint8_t>(flash[at + i]);
    return w;
}

std::uint32_t VectorSum(const std::string& flash) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < 32; i += 4) sum += Word(flash, i);
    return sum;
}

bool Erased(const std::string& bytes) {
    return bytes.find_first_not_of('\xFF') == std::string::npos;
}

int Count(const std::string& all, const std::string& text) {
    int n = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
}

// Which program answers: the firmware acknowledges a stop frame, the
// bootloader answers the autobaud "?" (and nothing else).
std::string WhoAnswers(Terminal& line) {
    line.Write(kStop);
    const std::string frameReply = line.ReadQuiet(300);
    if (frameReply == kStopAck) return "firmware";
    if (!frameReply.empty()) return "garbled: " + frameReply;
    line.Write("?");
    return line.ReadQuiet(300) == "Synchronized\r\n" ? "bootloader" : "nothing";
}

struct SimRun {
    std::string flash;   // the dump at exit
    std::string report;  // standard output after the terminal path
    std::string log;     // standard error
    std::string answers;
};

// Starts plcsim, lets `session` talk to it, stops it and collects the flash
// and what it printed.
SimRun RunSim(const std::vector<std::string>& args,
              const std::function<std::string(SimProcess&, Terminal&, const std::string& log)>&
                  session = {}) {
    const Scratch scratch("sim");
    std::vector<std::string> all = args;
    all.insert(all.end(), {"--dump", scratch.Path() + "flash.bin"});
    SimRun run;
    SimProcess sim(all, scratch.Path() + "stderr.log");
    if (session) {
        Terminal line(sim.Path());
        run.answers = session(sim, line, scratch.Path() + "stderr.log");
    }
    int status = -1;
    run.report = sim.Stop(&status);
    EXPECT_EQ(0, status);
    run.flash = simtest::ReadFile(scratch.Path() + "flash.bin");
    run.log = simtest::ReadFile(scratch.Path() + "stderr.log");
    return run;
}

TEST(FlashAtPowerOn, OldFirmwareWithValidCodeUnlessBlank) {
    const struct {
        const char* cpu;
        std::size_t flashSize;
        std::uint32_t ramBase;
        std::uint32_t ramTop;
    } cases[] = {
        {"LPC1768", 512 * 1024, 0x10000000, 0x10008000},
        {"LPC1765", 256 * 1024, 0x10000000, 0x10008000},
        {"LPC1788", 512 * 1024, 0x10000000, 0x10010000},
        {"LPC2364", 128 * 1024, 0, 0},  // ARM7: the vectors are instructions
    };
    const std::uint32_t kCrpPatterns[] = {0x12345678u, 0x87654321u, 0x43218765u, 0x4E697370u};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cpu);
        const SimRun run = RunSim({"--cpu", c.cpu});
        ASSERT_EQ(c.flashSize, run.flash.size());
        EXPECT_NE(std::string::npos, run.report.find("vector checksum: valid")) << run.report;
        EXPECT_EQ(0u, VectorSum(run.flash));
        EXPECT_NE(std::string::npos, run.log.find(kValidLine)) << run.log;
        if (c.ramTop != 0) {
            EXPECT_GT(Word(run.flash, 0), c.ramBase);  // stack pointer in RAM
            EXPECT_LE(Word(run.flash, 0), c.ramTop);
            EXPECT_EQ(1u, Word(run.flash, 4) & 1);  // reset handler: Thumb code in the image
            EXPECT_LT(Word(run.flash, 4), 96u * 1024);
        }
        for (std::uint32_t crp : kCrpPatterns) EXPECT_NE(crp, Word(run.flash, 0x2FC));
        // About 96 KB of code: into the 32 KB sector from 96 KB on, erased
        // flash after it.
        EXPECT_FALSE(Erased(run.flash.substr(96 * 1024, 1024)));
        EXPECT_TRUE(Erased(run.flash.substr(104 * 1024)));
    }

    // A fixed firmware, the same whatever seed the faults draw from.
    EXPECT_TRUE(RunSim({"--seed", "7"}).flash == RunSim({"--seed", "8"}).flash);

    const SimRun blank = RunSim({"--blank"});
    EXPECT_EQ(512u * 1024, blank.flash.size());
    EXPECT_TRUE(Erased(blank.flash));
    EXPECT_NE(std::string::npos, blank.report.find("vector checksum: invalid")) << blank.report;
}

TEST(PowerUp, TheFirmwareStartsOnlyWithValidCode) {
    // The firmware is started at power-on, and after each SIGUSR1; between
    // them the bootloader erases sector 0, which holds the vector table.
    const auto session = [](SimProcess& sim, Terminal& line, const std::string& log) {
        std::string answers = WhoAnswers(line);
        sim.Signal(SIGUSR2);
        line.Write("?");
        EXPECT_EQ("Synchronized\r\n", line.Read(14));
        line.Write("Synchronized\r\n12000\r\nA 0\r\nU 23130\r\nP 0 0\r\nE 0 0\r\n");
        const std::string replies = "Synchronized\rOK\r\n12000\rOK\r\nA 0\r0\r\n0\r\n0\r\n0\r\n";
        EXPECT_EQ(replies, line.Read(replies.size()));
        sim.Signal(SIGUSR1);
        EXPECT_TRUE(testsupport::WaitUntil(
            [&] { return Count(simtest::ReadFile(log), "power-up:") == 2; }, 20000));
        return answers + " then " + WhoAnswers(line);
    };
    const SimRun oldFirmware = RunSim({}, session);
    EXPECT_EQ("firmware then bootloader", oldFirmware.answers);
    EXPECT_EQ(1, Count(oldFirmware.log, kValidLine)) << oldFirmware.log;
    EXPECT_EQ(1, Count(oldFirmware.log, kInvalidLine)) << oldFirmware.log;
    const SimRun blank = RunSim({"--blank"}, session);
    EXPECT_EQ("bootloader then bootloader", blank.answers);
    EXPECT_EQ(2, Count(blank.log, kInvalidLine)) << blank.log;
}

TEST(IspEntry, TheFirmwareErasesItsFlashOnlyWhenItIsThatKind) {
    const std::string oldFirmware = RunSim({}).flash;
    ASSERT_FALSE(Erased(oldFirmware));
    const auto enterIsp = [](SimProcess&, Terminal& line, const std::string&) {
        line.Write(kEnterIsp);
        const std::string ack = line.Read(5);
        line.Write("?");
        return (ack == testsupport::Frame(std::string("\x01\xAC\x00", 3)) ? "acknowledged, "
                                                                          : "no ack, ") +
               line.Read(14);
    };
    const SimRun keeps = RunSim({}, enterIsp);
    EXPECT_EQ("acknowledged, Synchronized\r\n", keeps.answers);
    EXPECT_TRUE(oldFirmware == keeps.flash);
    const SimRun erases = RunSim({"--isp-entry-erase"}, enterIsp);
    EXPECT_EQ("acknowledged, Synchronized\r\n", erases.answers);
    EXPECT_EQ(512u * 1024, erases.flash.size());
    EXPECT_TRUE(Erased(erases.flash));
    EXPECT_NE(std::string::npos, erases.report.find("vector checksum: invalid"));
}

}  // namespace
