// Cross-check of the simulator with lpc21isp, an independent LPC ISP client:
// it identifies every CPU and flashes a binary that the flash dump must show.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <random>

#include "PlcsimHelpers.h"

using simtest::SimProcess;

namespace {

const char* const kLpc21isp = "/usr/bin/lpc21isp";

std::string RandomBinary(const std::string& path, std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(rng() & 0xFF);
    std::ofstream(path, std::ios::binary) << bytes;
    return bytes;
}

std::uint32_t Word(const std::string& bytes, std::size_t offset) {
    std::uint32_t w = 0;
    for (int i = 3; i >= 0; --i) w = (w << 8) | static_cast<std::uint8_t>(bytes[offset + i]);
    return w;
}

TEST(Lpc21isp, DetectsEveryCpu) {
    const struct {
        const char* cpu;
        const char* line;
    } cases[] = {{"LPC1768", "Read part ID: LPC1768, 512 kiB FLASH"},
                 {"LPC1765", "Read part ID: LPC1765, 256 kiB FLASH"},
                 {"LPC2364", "Read part ID: LPC2364, 128 kiB FLASH"},
                 {"LPC1788", "Read part ID: LPC1788, 512 kiB FLASH"}};
    for (const auto& c : cases) {
        SimProcess sim({"--start", "bootloader", "--cpu", c.cpu});
        const simtest::RunResult r =
            simtest::Run({kLpc21isp, "-detectonly", sim.Path(), "115200", "12000"}, 60000);
        EXPECT_EQ(0, r.status) << c.cpu << "\n" << r.output;
        EXPECT_NE(std::string::npos, r.output.find(c.line)) << r.output;
    }
}

struct FlashCase {
    const char* name;
    const char* cpu;
    std::size_t size;
    std::vector<std::string> faults;
    std::size_t checkWord;  // the vector word lpc21isp fills in
    bool expectResend;
};

TEST(Lpc21isp, FlashesABinaryThatTheDumpShows) {
    const FlashCase cases[] = {
        {"plain", "LPC1768", 70000, {}, 0x1C, false},
        {"resend once", "LPC1768", 30000, {"--resend-at", "3"}, 0x1C, true},
        {"resend every 7th", "LPC1768", 30000, {"--resend-every", "7"}, 0x1C, true},
        {"split replies",
         "LPC1768",
         9000,
         {"--split", "random", "--split-pause", "1"},
         0x1C,
         false},
        {"ARM7 part", "LPC2364", 40000, {}, 0x14, false},
    };
    int n = 0;
    for (const FlashCase& c : cases) {
        SCOPED_TRACE(c.name);
        const simtest::Scratch scratch("flash" + std::to_string(n++));
        const std::string folder = scratch.Path();
        const std::string image = RandomBinary(folder + "image.bin", c.size, 77 + n);
        // lpc21isp waits for the LF of every data line's echo; an LPC17xx's
        // CR-only echo makes it wait out a read time-out per line, so the
        // cross-check runs a part that echoes both.
        std::vector<std::string> args = {
            "--start", "bootloader",        "--cpu",           c.cpu, "--verbose",
            "--dump",  folder + "dump.bin", "--echo-line-end", "crlf"};
        args.insert(args.end(), c.faults.begin(), c.faults.end());
        SimProcess sim(args, folder + "plcsim.log");
        const simtest::RunResult r = simtest::Run(
            {kLpc21isp, "-bin", folder + "image.bin", sim.Path(), "115200", "12000"}, 300000);
        EXPECT_EQ(0, r.status) << r.output;
        int status = -1;
        const std::string report = sim.Stop(&status);
        EXPECT_EQ(0, status);
        EXPECT_NE(std::string::npos, report.find("vector checksum: valid")) << report;

        const std::string dump = simtest::ReadFile(folder + "dump.bin");
        ASSERT_GE(dump.size(), image.size());
        // Equal byte for byte except the vector word lpc21isp fills in so that
        // the eight vectors add up to 0.
        EXPECT_EQ(image.substr(0, c.checkWord), dump.substr(0, c.checkWord));
        EXPECT_EQ(image.substr(c.checkWord + 4),
                  dump.substr(c.checkWord + 4, image.size() - c.checkWord - 4));
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < 32; i += 4) sum += Word(dump, i);
        EXPECT_EQ(0u, sum);
        const bool resent =
            simtest::ReadFile(folder + "plcsim.log").find("RESEND") != std::string::npos;
        EXPECT_EQ(c.expectResend, resent);
    }
}

}  // namespace
