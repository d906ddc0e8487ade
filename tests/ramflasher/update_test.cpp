// Updates through the flashing program running in plcsim's CPU emulator:
// every part, faults on the line, a rate the line does not carry, sectors
// already right, and power cuts in each phase.
#include <gtest/gtest.h>

#include <ostream>

#include "RamFlasherRun.h"

namespace {

using ramtest::ChipNamed;
using ramtest::ImageFor;
using ramtest::RunUpdate;
using ramtest::SectorsOf;
using ramtest::UpdateSetup;
using ramtest::Whole;

struct PartCase {
    const char* cpu;
    std::uint32_t imageBytes;
    int baud;
    int expectedBaud;  // what the chip's clock and the line allow
};

void PrintTo(const PartCase& c, std::ostream* os) { *os << c.cpu << " at " << c.baud; }

class EveryPart : public ::testing::TestWithParam<PartCase> {};

TEST_P(EveryPart, TheWholeFlashHoldsTheImageAndNothingElse) {
    const PartCase& c = GetParam();
    const ramtest::Chip chip = ChipNamed(c.cpu);
    const auto sectors = SectorsOf(chip, ImageFor(chip, c.imageBytes, 21));
    UpdateSetup setup;
    setup.baud = c.baud;
    const ramtest::Update update = RunUpdate(chip, sectors, setup);
    ASSERT_TRUE(update.ready) << update.problem << "\n" << update.simLog;
    EXPECT_EQ(update.baud, c.expectedBaud);
    ASSERT_TRUE(update.outcome.ok) << update.outcome.problem << "\n" << update.simLog;
    EXPECT_EQ(update.flash, Whole(sectors));
    // Firmware compresses: fewer bytes carried than written.
    EXPECT_LT(update.outcome.bytesSent, update.outcome.bytesWritten);
    EXPECT_EQ(update.simLog.find("IAP given a CPU clock"), std::string::npos) << update.simLog;
}

INSTANTIATE_TEST_SUITE_P(RamFlasher, EveryPart,
                         ::testing::Values(PartCase{"LPC1768", 64 * 1024, 921600, 921600},
                                           PartCase{"LPC1768", 512 * 1024, 921600, 921600},
                                           PartCase{"LPC1765", 64 * 1024, 460800, 460800},
                                           // 12 MHz makes no 460800 within the UART's tolerance.
                                           PartCase{"LPC1788", 64 * 1024, 460800, 115200},
                                           PartCase{"LPC2364", 64 * 1024, 230400, 230400}),
                         [](const ::testing::TestParamInfo<PartCase>& info) {
                             return std::string(info.param.cpu) + "_" +
                                    std::to_string(info.param.imageBytes / 1024) + "K";
                         });

struct FaultCase {
    const char* name;
    std::vector<std::string> simArgs;
    int baud;
    int expectedBaud;
    bool resends;  // the fault costs a request sent again
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class LineFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(LineFaults, TheUpdateStillEndsWithTheWholeImage) {
    const FaultCase& c = GetParam();
    const ramtest::Chip chip = ChipNamed("LPC1768");
    const auto sectors = SectorsOf(chip, ImageFor(chip, 40 * 1024, 5));
    UpdateSetup setup;
    setup.simArgs = c.simArgs;
    setup.baud = c.baud;
    const ramtest::Update update = RunUpdate(chip, sectors, setup);
    ASSERT_TRUE(update.outcome.ok) << update.outcome.problem << "\n" << update.simLog;
    EXPECT_EQ(update.baud, c.expectedBaud);
    EXPECT_EQ(update.flash, Whole(sectors));
    if (c.resends) {
        EXPECT_GT(update.resends, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    RamFlasher, LineFaults,
    ::testing::Values(
        // A bit flipped inside a write's data: the CRC fails, a NAK, sent again.
        FaultCase{"FlippedBit", {"--code-rx-flip", "3000"}, 921600, 921600, true},
        // Bytes lost from a frame: no reply, sent again after the time-out.
        FaultCase{"LostBytes", {"--code-rx-lose", "5000"}, 921600, 921600, true},
        // Replies damaged on their way back: sent again, written once.
        FaultCase{"DamagedReplies", {"--flip-rate", "0.002", "--seed", "3"}, 921600, 921600, true},
        // The UART stops sending for a while in the middle of a reply.
        FaultCase{"StalledUart", {"--code-tx-stall", "200"}, 921600, 921600, false},
        // A line that garbles everything above 230400: both ends fall back.
        FaultCase{"RateNotCarried", {"--max-line-baud", "230400"}, 921600, 115200, false}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

TEST(RamFlasherSectors, OnlyWhatDiffersIsWrittenAndAnUnchangedChipIsLeftAlone) {
    const ramtest::Chip chip = ChipNamed("LPC1768");
    const auto image = ImageFor(chip, 200 * 1024, 9);
    const auto sectors = SectorsOf(chip, image);
    // The chip holds the image already.
    const std::string file = ::testing::TempDir() + "ramflasher_same.bin";
    {
        FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(image.data(), 1, image.size(), f);
        std::fclose(f);
    }
    UpdateSetup same;
    same.simArgs = {"--load", file};
    same.baud = 921600;
    const ramtest::Update unchanged = RunUpdate(chip, sectors, same);
    ASSERT_TRUE(unchanged.outcome.ok) << unchanged.outcome.problem;
    EXPECT_TRUE(unchanged.outcome.unchanged);
    EXPECT_EQ(unchanged.outcome.sectorsUnchanged, unchanged.outcome.sectors);
    EXPECT_EQ(unchanged.outcome.bytesWritten, 0);
    EXPECT_EQ(unchanged.flash, image);

    // One 32 KB sector differs: it and the vector table's sector are written.
    auto changed = image;
    for (std::size_t i = 0x20000; i < 0x20000 + 100; ++i) changed[i] ^= 0x5A;
    {
        FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(changed.data(), 1, changed.size(), f);
        std::fclose(f);
    }
    const ramtest::Update one = RunUpdate(chip, sectors, same);
    ASSERT_TRUE(one.outcome.ok) << one.outcome.problem;
    EXPECT_EQ(one.outcome.sectorsUnchanged, one.outcome.sectors - 1);
    EXPECT_EQ(one.outcome.bytesWritten, 32768 + 4096);
    EXPECT_EQ(one.flash, image);
    std::remove(file.c_str());
}

struct CutCase {
    const char* name;
    std::vector<std::string> simArgs;  // "LAST": the last copy, the vector table's block
};

// The writes an update of an erased-beyond-the-image chip makes: every 4 KB
// block that is not all erased.
int BlocksToWrite(const std::vector<std::uint8_t>& flash) {
    int blocks = 0;
    for (std::size_t at = 0; at < flash.size(); at += 4096) {
        for (std::size_t i = at; i < at + 4096; ++i) {
            if (flash[i] != 0xFF) {
                ++blocks;
                break;
            }
        }
    }
    return blocks;
}

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class PowerCuts : public ::testing::TestWithParam<CutCase> {};

// A cut anywhere leaves a chip whose boot ROM stays in the bootloader (the
// vector table's sector was erased first and is written last), and the
// next update puts the whole image in.
TEST_P(PowerCuts, TheChipStaysInItsBootRomAndTheNextUpdateCompletes) {
    const ramtest::Chip chip = ChipNamed("LPC1768");
    const auto image = ImageFor(chip, 100 * 1024, 13);
    const auto sectors = SectorsOf(chip, image);
    UpdateSetup setup;
    setup.simArgs = GetParam().simArgs;
    for (std::string& arg : setup.simArgs) {
        if (arg == "LAST") arg = std::to_string(BlocksToWrite(image));
    }
    setup.simArgs.insert(setup.simArgs.end(), {"--power-off", "100"});
    setup.baud = 921600;
    setup.retryAfterFailure = true;
    const ramtest::Update update = RunUpdate(chip, sectors, setup);
    EXPECT_NE(update.simLog.find("power cut during"), std::string::npos) << update.simLog;
    EXPECT_NE(update.simLog.find("vector checksum invalid, staying in the bootloader"),
              std::string::npos)
        << update.simLog;
    EXPECT_EQ(update.simLog.find("vector checksum valid, starting the firmware"),
              std::string::npos);
    ASSERT_TRUE(update.outcome.ok) << update.outcome.problem << "\n" << update.simLog;
    EXPECT_EQ(update.flash, Whole(sectors));
}

INSTANTIATE_TEST_SUITE_P(RamFlasher, PowerCuts,
                         ::testing::Values(CutCase{"FirstErase", {"--power-cut-at-erase", "1"}},
                                           CutCase{"LaterErase", {"--power-cut-at-erase", "2"}},
                                           CutCase{"MiddleCopy", {"--power-cut-at-copy", "10"}},
                                           CutCase{"VectorCopy", {"--power-cut-at-copy", "LAST"}}),
                         [](const ::testing::TestParamInfo<CutCase>& info) {
                             return info.param.name;
                         });

}  // namespace
