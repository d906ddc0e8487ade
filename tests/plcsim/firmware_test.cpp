// The PLC firmware side of the simulator: command frames for one station.
// Frames are built with the updater's own CRC routine, which the simulator
// does not share, so the two implementations check each other.
#include <gtest/gtest.h>

#include "PlcsimHelpers.h"
#include "image/VectorTable.h"
#include "support/PlcFrame.h"

using simtest::SimProcess;
using simtest::Terminal;

namespace {

using testsupport::Frame;

std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s += static_cast<char>(b);
    return s;
}

const std::string kStop = B({0x01, 0x42, 0x00, 0x10, 0xA0});
const std::string kReadModel = B({0x01, 0x40, 0x01, 0xD0});
const std::string kEnterIsp = B({0x01, 0xAC, 0xAA, 0x55, 0x5B, 0x66, 0x1B});

TEST(Firmware, AnswersTheThreeFramesOfItsStation) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string request;
        std::string reply;
    } cases[] = {
        {"stop", {}, kStop, Frame(B({0x01, 0x42, 0x00}))},
        {"model name with version marker",
         {"--model-name", "ZAN-18AC-R", "--fw-version", "258", "--hw-version", "3"},
         kReadModel,
         Frame(B({0x01, 0x40, 0x00, 0x03, 0x00, 10}) + "ZAN-18AC-R" +
               B({0x00, 0x55, 0xAA, 0x01, 0x02}))},
        {"numeric code without marker",
         {"--model-code", "7", "--hw-version", "9", "--no-version-marker"},
         kReadModel,
         Frame(B({0x01, 0x40, 0x00, 0x09, 0x00, 0x01, 0x07, 0x00}))},
        {"skipped block",
         {"--model-name", "AB", "--skip-block", "2", "--no-version-marker"},
         kReadModel,
         Frame(B({0x01, 0x40, 0x00, 0x01, 0x02, 0xA0, 0xA1, 0x02}) + "AB" + B({0x00}))},
        {"station 255",
         {"--station", "255"},
         Frame(B({0xFF, 0x42, 0x00})),
         Frame(B({0xFF, 0x42, 0x00}))},
        {"wrong station", {"--wrong-station"}, kStop, Frame(B({0x02, 0x42, 0x00}))},
        {"no answer", {"--no-plc-answer"}, kStop, ""},
        {"frame of another station", {"--station", "5"}, kStop, ""},
        {"bad CRC", {}, B({0x01, 0x42, 0x00, 0x10, 0xA1}), ""},
        {"noise, then a stray probe", {}, "?\r\n\x13" + kStop, Frame(B({0x01, 0x42, 0x00}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimProcess sim(c.args);
        Terminal line(sim.Path());
        line.Write(c.request);
        EXPECT_EQ(c.reply, line.ReadQuiet(300));
    }
}

TEST(Firmware, EnterIspIsAcknowledgedThenTheBootloaderRuns) {
    SimProcess sim({});
    Terminal line(sim.Path());
    line.Write("?");
    EXPECT_EQ("", line.ReadQuiet(200));  // the firmware does not speak ISP
    line.Write(kEnterIsp);
    EXPECT_EQ(Frame(B({0x01, 0xAC, 0x00})), line.Read(5));
    line.Write(kStop);  // frames mean nothing to the bootloader
    EXPECT_EQ("", line.ReadQuiet(200));
    EXPECT_EQ("Synchronized\r\n", line.Exchange("?", 14));
}

TEST(Firmware, NoiseBeforeTheFirstReplyOnly) {
    SimProcess sim({"--noise", "6", "--seed", "9"});
    Terminal line(sim.Path());
    line.Write(kStop);
    const std::string first = line.ReadQuiet(300);
    const std::string reply = Frame(B({0x01, 0x42, 0x00}));
    ASSERT_EQ(11u, first.size());
    EXPECT_EQ(reply, first.substr(6));
    EXPECT_EQ(std::string::npos, first.substr(0, 6).find_first_of("\r\n"));
    line.Write(kStop);
    EXPECT_EQ(reply, line.ReadQuiet(300));

    // The same seed gives the same noise.
    SimProcess again({"--noise", "6", "--seed", "9"});
    Terminal line2(again.Path());
    line2.Write(kStop);
    EXPECT_EQ(first, line2.ReadQuiet(300));
}

TEST(Firmware, PowerCycles) {
    // Automatic: after the second frame the PLC restarts into its bootloader.
    {
        SimProcess sim({"--no-plc-answer", "--power-cycle-after-frames", "2"});
        Terminal line(sim.Path());
        line.Write(kStop);
        line.Write(kReadModel);
        EXPECT_EQ("", line.ReadQuiet(200));
        EXPECT_EQ("Synchronized\r\n", line.Exchange("?", 14));
    }
    // On signals: SIGUSR2 into the bootloader, SIGUSR1 back into the firmware.
    {
        SimProcess sim({});
        Terminal line(sim.Path());
        sim.Signal(SIGUSR2);
        // Signals are asynchronous: probe until the bootloader answers.
        std::string answer;
        for (int i = 0; i < 50 && answer.empty(); ++i) {
            line.Write("?");
            answer = line.ReadQuiet(100);
        }
        EXPECT_EQ("Synchronized\r\n", answer);
        sim.Signal(SIGUSR1);
        const std::string ack = Frame(B({0x01, 0x42, 0x00}));
        answer.clear();
        for (int i = 0; i < 50 && answer != ack; ++i) {
            line.Write(kStop);
            answer = line.ReadQuiet(100);
        }
        EXPECT_EQ(ack, answer);
    }
}

}  // namespace

// The old firmware the simulator starts with is what the updater's check of
// a raw binary takes for firmware of that CPU: a dump of it written back
// as-is is not refused.
TEST(Firmware, OldFirmwarePassesTheVectorTableCheck) {
    const struct {
        const char* cpu;
        std::uint32_t partId;
    } cpus[] = {{"LPC1768", 0x26013F37},
                {"LPC1765", 0x26013733},
                {"LPC1788", 0x281D3F47},
                {"LPC2364", 0x1600F902}};
    const simtest::Scratch scratch("OldFirmwareVectors");
    for (const auto& c : cpus) {
        SCOPED_TRACE(c.cpu);
        const std::string dump = scratch.Path() + c.cpu + ".bin";
        SimProcess sim({"--cpu", c.cpu, "--dump", dump});
        int status = -1;
        sim.Stop(&status);
        ASSERT_EQ(status, 0);
        const std::string flash = simtest::ReadFile(dump);
        const CpuMemory* memory = FindCpuMemory(c.partId);
        ASSERT_NE(memory, nullptr);
        EXPECT_EQ(VectorTableProblem(reinterpret_cast<const std::uint8_t*>(flash.data()),
                                     flash.size(), *memory),
                  "");
    }
}

// With --fw-version-at the firmware reports the version kept in its own
// flash: a newly written image brings its own version, and the erased flash
// past a short image reads 0xFFFF.
TEST(Firmware, VersionFromTheFlash) {
    const simtest::Scratch scratch("VersionFromTheFlash");
    const std::string image = scratch.Path() + "image.bin";
    std::string bytes(0x402, '\0');
    bytes[0x400] = 0x04;  // little-endian 0x0204
    bytes[0x401] = 0x02;
    ASSERT_TRUE(testsupport::WriteFile(image, bytes));
    const struct {
        const char* at;
        std::string version;
    } cases[] = {{"0x400", B({0x02, 0x04})}, {"0x402", B({0xFF, 0xFF})}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        SimProcess sim(
            {"--load", image, "--fw-version-at", c.at, "--model-name", "AB", "--hw-version", "3"});
        Terminal line(sim.Path());
        line.Write(kReadModel);
        EXPECT_EQ(
            Frame(B({0x01, 0x40, 0x00, 0x03, 0x00, 2}) + "AB" + B({0x00, 0x55, 0xAA}) + c.version),
            line.ReadQuiet(300));
    }
}
