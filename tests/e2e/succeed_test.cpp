// What "Update Succeed" claims, against plcsim holding old firmware as a PLC
// in the field does: a success leaves exactly the image in the flash (holes
// and everything beyond it erased) and a chip that starts; a refusal leaves
// the old firmware untouched and never says "Succeed".
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "image/BinDataObj.h"
#include "image/ImageArchive.h"
#include "support/Terminal.h"
#include "tests/e2e/UpdateEndToEnd.h"

namespace {

using namespace e2e;
using Bytes = std::vector<std::uint8_t>;

class SucceedEndToEnd : public UpdateEndToEnd {
  protected:
    // Intel HEX of `pieces` (address, bytes) made by srec_cat, packed by imagepack.
    bool PackHex(const std::vector<std::pair<std::uint32_t, Bytes>>& pieces,
                 const std::string& image) {
        std::string command = "srec_cat";
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const std::string bin = ws->folder + "piece" + std::to_string(i) + ".bin";
            testsupport::WriteFile(bin, pieces[i].second);
            command += " " + bin + " -binary -offset " + std::to_string(pieces[i].first);
        }
        command += " -o " + ws->folder + "fw.hex -intel";
        if (testsupport::RunShell(command).status != 0) return false;
        Process pack({Bin("imagepack"), "pack", ws->folder + "fw.hex", "-o", ws->folder + image});
        return pack.Wait(60s) == 0;
    }
};

constexpr const char* kNotErased = "Nothing was erased.";

// A model whose firmware is said to erase the flash itself on the way into
// the bootloader (ZAN-26DC-T, in an "always" erase group): the updater skips
// its whole-flash erase, so it must find and erase what the firmware left.
TEST_F(SucceedEndToEnd, ModelThatSkipsTheWholeEraseStillGetsExactlyTheImage) {
    for (bool firmwareErases : {false, true}) {
        SCOPED_TRACE(firmwareErases ? "firmware erases on ISP entry" : "firmware leaves the flash");
        ws.reset();  // a new scratch folder for each case
        ws = std::make_unique<Workspace>(firmwareErases ? "SkipsEraseFirmwareErases"
                                                        : "SkipsEraseFirmwareKeeps");
        ASSERT_TRUE(ws->PackImage(MakeFirmware("LPC1768", 40 * 1024, 21), "zan26dct.bin"));
        std::filesystem::copy_file(Bin("libZANUpdate.so"), ws->folder + "libZANUpdate.so");
        std::vector<std::string> options = {"--model-name", "ZAN-26DC-T", "--start", "firmware"};
        if (firmwareErases) options.push_back("--isp-entry-erase");
        const std::string pty = StartSimWithOldFirmware("LPC1768", options);
        ASSERT_FALSE(pty.empty());
        auto cli = StartCli(pty, {});
        EXPECT_EQ(cli->Wait(300s), 0) << cli->Output();
        EXPECT_NE(cli->Output().find(kSuccess), std::string::npos) << cli->Output();
        ExpectFlashed("LPC1768");
    }
}

TEST_F(SucceedEndToEnd, HoleInsideASectorIsProgrammedAsErasedFlash) {
    const Bytes code = MakeFirmware("LPC1768", 0x800, 22);
    const Bytes head(code.begin(), code.begin() + 0x100), tail(code.begin() + 0x400, code.end());
    ASSERT_TRUE(PackHex({{0, head}, {0x400, tail}}, "fw.img"));
    ws->firmware = code;
    std::fill(ws->firmware.begin() + 0x100, ws->firmware.begin() + 0x400, 0xFF);
    // In its bootloader already (a shortcut): the test is about what the flash holds after.
    const std::string pty = StartSimWithOldFirmware("LPC1768", {"--start", "bootloader"});
    ASSERT_FALSE(pty.empty());
    auto cli = StartCli(pty, {"--isp-command", "off", "--image", "fw.img"});
    EXPECT_EQ(cli->Wait(300s), 0) << cli->Output();
    ExpectFlashed("LPC1768");
}

TEST_F(SucceedEndToEnd, ImageLargerThanTheChipIsRefusedBeforeAnyErase) {
    ASSERT_TRUE(ws->PackImage(MakeFirmware("LPC2364", 160 * 1024, 23), "big.img"));
    // In its bootloader already (a shortcut): the test is about the LPC2364's image.
    const std::string pty = StartSimWithOldFirmware("LPC2364", {"--start", "bootloader"});
    ASSERT_FALSE(pty.empty());
    auto cli = StartCli(pty, {"--isp-command", "off", "--image", "big.img"});
    EXPECT_EQ(cli->Wait(300s), 3) << cli->Output();  // failed for good
    EXPECT_NE(cli->Output().find("[ERR] Image too large: big.img holds data up to address "
                                 "0x00027FFF (163840 bytes of flash), but the LPC2364 has 131072 "
                                 "bytes (128 KB) of flash. Nothing was erased."),
              std::string::npos)
        << cli->Output();
    EXPECT_EQ(cli->Output().find(kSuccess), std::string::npos);
    ExpectOldFirmwareUntouched();
}

TEST_F(SucceedEndToEnd, Lpc2364VectorsGetTheirChecksumWord) {
    Bytes code = MakeFirmware("LPC2364", 9000, 24);
    code[20] ^= 0x5A;  // the eight vectors no longer add up to 0
    ASSERT_TRUE(ws->PackImage(code));
    // In its bootloader already (a shortcut): the test is about the LPC2364's image.
    const std::string pty = StartSimWithOldFirmware("LPC2364", {"--start", "bootloader"});
    ASSERT_FALSE(pty.empty());
    auto cli = StartCli(pty, {"--isp-command", "off", "--image", "fw.img"});
    EXPECT_EQ(cli->Wait(300s), 0) << cli->Output();
    code[20] ^= 0x5A;  // the word the updater computes is the one it had
    ws->firmware = code;
    ExpectFlashed("LPC2364");  // also: "vector checksum: valid"
}

TEST_F(SucceedEndToEnd, ImageWithoutDataIsRefusedBeforeThePlcIsTouched) {
    // An image file whose only record is the end-of-file record.
    const Bytes end = {0x00, 0x00, 0x00, 0x01, 0xFF};
    CBinDataObj element;
    ASSERT_TRUE(element.SetPayload(end.data(), static_cast<int>(end.size())));
    ASSERT_TRUE(testsupport::WriteFile(ws->folder + "empty.img", EncodeImageArchive({&element})));
    const std::string pty =
        StartSimWithOldFirmware("LPC1768", {"--start", "firmware", "--verbose"});
    ASSERT_FALSE(pty.empty());
    auto cli = StartCli(pty, {"--image", "empty.img"});
    EXPECT_EQ(cli->Wait(120s), 3) << cli->Output();
    EXPECT_NE(cli->Output().find("[ERR] Image empty: empty.img holds no data to write. Nothing "
                                 "was sent to the PLC."),
              std::string::npos)
        << cli->Output();
    ExpectOldFirmwareUntouched();
    EXPECT_EQ(sim->Output().find("plcsim <- "), std::string::npos) << "the PLC was touched";
}

// A PLC that an earlier failure left in its bootloader: the same command
// with the image named brings it back; with the image chosen by model the
// run says why it cannot go on, as a failure that may succeed on retry.
TEST_F(SucceedEndToEnd, PlcLeftInItsBootloader) {
    ASSERT_TRUE(ws->PackImage(MakeFirmware("LPC1768", 20 * 1024, 25)));
    std::filesystem::copy_file(Bin("libZANUpdate.so"), ws->folder + "libZANUpdate.so");
    {
        const std::string pty = StartSimWithOldFirmware("LPC1768", {"--start", "bootloader"});
        ASSERT_FALSE(pty.empty());
        auto cli = StartCli(pty, {});
        EXPECT_EQ(cli->Wait(300s), 1) << cli->Output();  // may succeed on retry
        EXPECT_NE(cli->Output().find("[ERR] The PLC is in its bootloader: its model cannot be "
                                     "read, so no image can be chosen for it. "),
                  std::string::npos)
            << cli->Output();
        ExpectOldFirmwareUntouched();
    }
    std::ofstream(ws->folder + "system_config.ini") << "[config]\r\nbinfile=fw.img\r\n";
    const std::string pty = StartSimWithOldFirmware("LPC1768", {"--start", "bootloader"});
    ASSERT_FALSE(pty.empty());
    auto cli = StartCli(pty, {});
    EXPECT_EQ(cli->Wait(300s), 0) << cli->Output();
    EXPECT_NE(cli->Output().find(kSuccess), std::string::npos) << cli->Output();
    ExpectFlashed("LPC1768");
}

// The copy that writes flash address 0 (the vectors and their checksum) is
// the last copy of the run: a power cut at that copy leaves a chip whose
// checksum is invalid, which its boot ROM keeps in the bootloader, and the
// same command brings it back.
TEST_F(SucceedEndToEnd, PowerCutAtTheLastCopyLeavesTheChipInItsBootloader) {
    ASSERT_TRUE(ws->PackImage(MakeFirmware("LPC1765", 70 * 1024, 26)));
    // 70 copies of 1 KB: sectors 1 to 15, 6 KB of sector 16, then sector 0.
    // In its bootloader already (a shortcut): the test is about a power cut at the last copy.
    const std::string pty = StartSimWithOldFirmware(
        "LPC1765", {"--start", "bootloader", "--power-cut-at-copy", "70", "--power-off", "100"});
    ASSERT_FALSE(pty.empty());
    const std::vector<std::string> command = {"--isp-command", "off", "--image", "fw.img"};
    auto cut = StartCli(pty, command);
    EXPECT_EQ(cut->Wait(300s), 1) << cut->Output();
    EXPECT_NE(cut->Output().find("[ERR] Update Failed!"), std::string::npos) << cut->Output();
    EXPECT_EQ(cut->Output().find(kSuccess), std::string::npos);
    auto again = StartCli(pty, command);
    EXPECT_EQ(again->Wait(300s), 0) << again->Output();
    ExpectFlashed("LPC1765");
    EXPECT_NE(sim->Output().find("power-up: vector checksum invalid"), std::string::npos)
        << sim->Output();
}

}  // namespace
