// Updates with --ram-flasher on the field path: plcsim runs its old
// firmware, is entered through frames, its answers paced at the line rate
// and cut in pieces; the flashing program that the updater loads runs in
// plcsim's CPU emulator. The whole flash is compared after each run.
#include <gtest/gtest.h>

#include "support/FirmwareLike.h"
#include "tests/e2e/UpdateEndToEnd.h"

namespace e2e {
namespace {

// A firmware that compresses as real code does, with the vector table the
// CPU's boot ROM accepts (MakeFirmware's) in front.
std::vector<std::uint8_t> CompressibleFirmware(const std::string& cpu, int size, unsigned seed) {
    std::vector<std::uint8_t> image = MakeFirmware(cpu, size, seed);
    const auto code = testsupport::FirmwareLike(static_cast<std::size_t>(size),
                                                static_cast<std::uint32_t>(size), seed);
    std::copy(code.begin() + 64, code.end(), image.begin() + 64);
    return image;
}

struct RamCase {
    const char* cpu;
    int imageKb;
};

void PrintTo(const RamCase& c, std::ostream* os) { *os << c.cpu << " " << c.imageKb << " KB"; }

class RamFlasherEndToEnd : public UpdateEndToEnd, public ::testing::WithParamInterface<RamCase> {};

TEST_P(RamFlasherEndToEnd, TheWholeFlashHoldsTheImage) {
    const RamCase& c = GetParam();
    ASSERT_TRUE(ws->PackImage(CompressibleFirmware(c.cpu, c.imageKb * 1024, 31)));
    const std::string pty = StartSimWithOldFirmware(c.cpu, {});
    ASSERT_FALSE(pty.empty());
    auto cli = StartCli(
        pty, {"--image", "fw.img", "--ram-flasher", "--ram-flasher-baud", "921600", "--verbose"});
    EXPECT_EQ(cli->Wait(300s), 0) << cli->Output();
    EXPECT_NE(cli->Output().find(kSuccess), std::string::npos) << cli->Output();
    EXPECT_NE(cli->Output().find("sectors unchanged: "), std::string::npos);
    ExpectFlashed(c.cpu);
}

INSTANTIATE_TEST_SUITE_P(EveryPart, RamFlasherEndToEnd,
                         ::testing::Values(RamCase{"LPC1768", 64}, RamCase{"LPC1768", 512},
                                           RamCase{"LPC1765", 64}, RamCase{"LPC1788", 64},
                                           RamCase{"LPC2364", 64}),
                         [](const ::testing::TestParamInfo<RamCase>& info) {
                             return std::string(info.param.cpu) + "_" +
                                    std::to_string(info.param.imageKb) + "K";
                         });

// A unit that holds the image already: hashes alone, nothing erased or
// written, in seconds.
TEST_F(UpdateEndToEnd, RamFlasherLeavesAnUnchangedUnitAlone) {
    const auto image = CompressibleFirmware("LPC1768", 200 * 1024, 5);
    ASSERT_TRUE(ws->PackImage(image));
    testsupport::WriteFile(ws->folder + "same.bin", ExpectedFlash("LPC1768", image));
    // In its bootloader already (a shortcut): the test is about the compare by hashes.
    const std::string pty =
        StartSim({"--cpu", "LPC1768", "--start", "bootloader", "--load", ws->folder + "same.bin"});
    ASSERT_FALSE(pty.empty());
    auto cli = StartCli(pty, {"--isp-command", "off", "--image", "fw.img", "--ram-flasher",
                              "--if-different", "--verbose"});
    EXPECT_EQ(cli->Wait(120s), 0) << cli->Output();
    EXPECT_NE(cli->Output().find("Unchanged: the flash already holds"), std::string::npos)
        << cli->Output();
    EXPECT_NE(cli->Output().find("sectors unchanged: 30 of 30"), std::string::npos);
    ExpectFlashed("LPC1768");
}

// A power cut in the middle of the writes leaves a chip that stays in its
// boot ROM; the next run puts the whole image in.
TEST_F(UpdateEndToEnd, RamFlasherRecoversFromAPowerCut) {
    ASSERT_TRUE(ws->PackImage(CompressibleFirmware("LPC1768", 100 * 1024, 8)));
    const std::string pty = StartSimWithOldFirmware("LPC1768", {"--power-cut-at-copy", "6"});
    ASSERT_FALSE(pty.empty());
    const std::vector<std::string> options = {"--image", "fw.img", "--ram-flasher",
                                              "--ram-flasher-baud", "460800"};
    auto cut = StartCli(pty, options);
    EXPECT_NE(cut->Wait(300s), 0) << cut->Output();
    ASSERT_TRUE(sim->WaitFor("vector checksum invalid, staying in the bootloader", 30s))
        << sim->Output();
    auto again = StartCli(pty, options);
    EXPECT_EQ(again->Wait(300s), 0) << again->Output();
    ExpectFlashed("LPC1768");
}

// A program that never gets a frame through: the run fails, says so and
// asks for a power cycle; nothing was erased.
TEST_F(UpdateEndToEnd, RamFlasherThatDoesNotAnswerAsksForAPowerCycle) {
    ASSERT_TRUE(ws->PackImage(CompressibleFirmware("LPC1768", 64 * 1024, 3)));
    // In its bootloader already (a shortcut); a line that carries the boot
    // ROM's 115200 but garbles whatever the program sends at that rate
    // cannot be had, so the line garbles every rate above 57600 once the
    // program runs.
    const std::string pty =
        StartSim({"--cpu", "LPC1768", "--start", "bootloader", "--max-line-baud", "57600"});
    ASSERT_FALSE(pty.empty());
    auto cli = StartCli(
        pty, {"--isp-command", "off", "--baud", "115200", "--image", "fw.img", "--ram-flasher"});
    EXPECT_NE(cli->Wait(120s), 0);
    EXPECT_NE(cli->Output().find("did not answer"), std::string::npos) << cli->Output();
    EXPECT_NE(cli->Output().find("Switch the PLC's power off and on"), std::string::npos)
        << cli->Output();
    sim->Signal(SIGTERM);
    ASSERT_EQ(sim->Wait(60s), 0);
    const auto dump = testsupport::ReadBytes(ws->folder + "dump.bin");
    EXPECT_FALSE(std::all_of(dump.begin(), dump.begin() + 4096, [](std::uint8_t b) {
        return b == 0xFF;
    })) << "the old firmware's first sector was erased";
}

}  // namespace
}  // namespace e2e
