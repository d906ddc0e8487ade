// Line faults, the port link, the flash dump and the command line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "PlcsimHelpers.h"

using simtest::SimProcess;
using simtest::Terminal;

namespace {

TEST(LineFaults, RepliesSplitIntoPiecesArriveApart) {
    // 50 ms between the 14 pieces. The pauses are measured from the request
    // to the last byte, which no delay on a busy machine can shorten; how many
    // reads see the pieces apart depends on the scheduler (the terminal layer
    // may hand over several pieces at once when the machine is loaded), so
    // only a few separate reads are asked for.
    SimProcess sim({"--start", "bootloader", "--split", "byte", "--split-pause", "50"});
    Terminal line(sim.Path());
    const long long start = simtest::NowMs();
    line.Write("?");
    std::string bytes;
    const int reads = line.CountReads(14, &bytes);
    const long long elapsed = simtest::NowMs() - start;
    EXPECT_EQ("Synchronized\r\n", bytes);
    EXPECT_GE(elapsed, 13 * 50);
    EXPECT_GE(reads, 3);
}

TEST(LineFaults, PacingAndLatencySlowTheLineDown) {
    const struct {
        std::vector<std::string> args;
        long long atLeastMs;
    } cases[] = {
        // "R 0 1024" makes about 1460 bytes of reply; the first 1000 of them
        // take 520 ms at 19200 baud (1920 bytes a second), less one slice.
        {{"--baud", "19200"}, 450},
        {{"--latency", "150"}, 150},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--start", "bootloader", "--synchronized"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SimProcess sim(args);
        Terminal line(sim.Path());
        line.Write("R 0 1024\r\n");
        const long long start = simtest::NowMs();
        const std::string reply = line.Read(1000, 20000);
        EXPECT_GE(reply.size(), 1000u);
        EXPECT_GE(simtest::NowMs() - start, c.atLeastMs) << c.args[0];
    }
}

TEST(Simulator, PortLinkDumpAndVectorChecksum) {
    const simtest::Scratch scratch("dump");
    const std::string folder = scratch.Path();
    // Eight vector words that add up to 0: valid code for the boot ROM.
    std::string image(64, '\x11');
    std::uint32_t words[8] = {0x10008000, 0x00000101, 0x00000103, 0x00000105,
                              0x00000107, 0x00000109, 0x0000010B, 0};
    std::uint32_t sum = 0;
    for (int i = 0; i < 7; ++i) sum += words[i];
    words[7] = 0u - sum;
    std::memcpy(image.data(), words, sizeof words);
    std::ofstream(folder + "valid.bin", std::ios::binary) << image;
    image[4] = 0x55;
    std::ofstream(folder + "invalid.bin", std::ios::binary) << image;

    for (const char* name : {"valid", "invalid"}) {
        SCOPED_TRACE(name);
        const std::string link = folder + "ports/com4";
        SimProcess sim({"--cpu", "LPC1765", "--load", folder + name + ".bin", "--ports-dir", folder,
                        "--com", "4", "--dump", folder + "dump.bin"});
        EXPECT_EQ(sim.Path(), std::filesystem::read_symlink(link).string());
        Terminal line(link);  // the link leads to the terminal
        // Only valid code starts: otherwise the bootloader runs.
        line.Write(std::string("\x01\x42\x00\x10\xA0", 5));
        EXPECT_EQ(name == std::string("valid") ? 5u : 0u, line.ReadQuiet(300).size());
        line.Write("?");
        EXPECT_EQ(name == std::string("valid") ? "" : "Synchronized\r\n", line.ReadQuiet(300));
        int status = -1;
        const std::string report = sim.Stop(&status);
        EXPECT_EQ(0, status);
        EXPECT_NE(std::string::npos, report.find(std::string("vector checksum: ") + name))
            << report;
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
        const std::string dump = simtest::ReadFile(folder + "dump.bin");
        ASSERT_EQ(256u * 1024, dump.size());
        EXPECT_EQ(image.substr(5), dump.substr(5, 59));
        EXPECT_EQ(std::string(dump.size() - 64, '\xFF'), dump.substr(64));
    }
}

TEST(Simulator, CommandLine) {
    const simtest::RunResult help =
        simtest::Run({std::string(FU_BIN_DIR) + "plcsim", "--help"}, 20000);
    EXPECT_EQ(0, help.status);
    for (const char* option : {"--cpu",
                               "--start",
                               "--synchronized",
                               "--station",
                               "--model-name",
                               "--model-code",
                               "--fw-version",
                               "--hw-version",
                               "--no-version-marker",
                               "--skip-block",
                               "--unlock-codes",
                               "--load",
                               "--blank",
                               "--isp-entry-erase",
                               "--ports-dir",
                               "--com",
                               "--dump",
                               "--seed",
                               "--verbose",
                               "--exit-on-stdin-eof",
                               "--no-plc-answer",
                               "--wrong-station",
                               "--noise",
                               "--noise-replies",
                               "--resend-at",
                               "--resend-every",
                               "--split",
                               "--split-pause",
                               "--baud",
                               "--latency",
                               "--power-cycle-after-frames",
                               "--power-cycle-to",
                               "SIGUSR1",
                               "SIGUSR2",
                               "old firmware",
                               "power-up: vector checksum invalid"}) {
        EXPECT_NE(std::string::npos, help.output.find(option)) << option;
    }
    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{"--cpu", "LPC9999"},
                                               {"--station", "0"},
                                               {"--model-name", "X"},
                                               {"--split", "sometimes"},
                                               {"--com", "3"},
                                               {"--bogus"},
                                               {"--baud"}}) {
        std::vector<std::string> argv = {std::string(FU_BIN_DIR) + "plcsim"};
        argv.insert(argv.end(), bad.begin(), bad.end());
        const simtest::RunResult r = simtest::Run(argv, 20000);
        EXPECT_EQ(2, r.status) << bad[0];
        EXPECT_NE(std::string::npos, r.output.find("plcsim:")) << r.output;
    }
}

TEST(Simulator, ModelUnlockCodesAreConfigurable) {
    SimProcess sim({"--start", "bootloader", "--synchronized", "--unlock-codes", "777"});
    Terminal line(sim.Path());
    line.Write("A 0\r\nU 49288\r\n");
    EXPECT_EQ("A 0\r0\r\n16\r\n", line.Read(10));  // an LPC17xx echoes the CR of a CR LF
    line.Write("U 777\r\n");
    EXPECT_EQ("0\r\n", line.Read(3));
}

}  // namespace
