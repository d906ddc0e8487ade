// flashupdate-cli and a host program's hand-over flag file (quil2.bin.flg):
// the file steers a run only with --handover, the command line's own options
// win over it, and its image is written only on a PLC whose model takes it.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/UpdateEndToEnd.h"

namespace {

using namespace std::chrono_literals;
using namespace e2e;

class HandoverCli : public UpdateEndToEnd {
  protected:
    // The model libraries and two images in the program folder: another
    // model's, and the one the simulated PLC's model ZAN-26DC-T takes (whose
    // firmware the flash checks expect).
    void SetUp() override {
        UpdateEndToEnd::SetUp();
        ASSERT_TRUE(ws->PackImage(MakeFirmware("LPC1768", 6000, 41), "other.bin"));
        ASSERT_TRUE(ws->PackImage(MakeFirmware("LPC1768", 5000, 17), "zan26dct.bin"));
        for (const char* lib : {"libZANUpdate.so", "libCodeBook.so"})
            ASSERT_TRUE(testsupport::WriteFile(ws->folder + lib, testsupport::ReadBytes(Bin(lib))));
    }
    // The PLC, running old firmware, at COM 9 of the program folder.
    std::string StartPlc() {
        return StartSimWithOldFirmware(
            "LPC1768", {"--model-name", "ZAN-26DC-T", "--ports-dir", ws->folder, "--com", "9"});
    }
    bool FlagFileLeft() const { return std::filesystem::exists(ws->folder + "quil2.bin.flg"); }
};

// A flag file left in the folder (naming another image, port and speed)
// changes nothing in a plain run: the model's image is written at --baud,
// and the file stays for the host program.
TEST_F(HandoverCli, AFreshFlagFileDoesNotChangeAPlainRun) {
    const std::string pty = StartPlc();
    ASSERT_FALSE(pty.empty());
    WriteHandoverFlag(ws->folder, 3, 9600, "other.bin");
    auto cli = StartCli(pty, {"--baud", "115200"});
    EXPECT_EQ(cli->Wait(300s), 0) << cli->Output();
    EXPECT_NE(cli->Output().find(kSuccess), std::string::npos) << cli->Output();
    ExpectFlashed("LPC1768");
    EXPECT_TRUE(FlagFileLeft());
}

// --handover writes the handed-over image only when the PLC's model takes it:
// another model's image is refused before anything is erased (the file
// stays); the model's own runs unattended at the hand-over's port and removes
// the file.
TEST_F(HandoverCli, HandoverTakesOnlyTheImageOfThePlcsModel) {
    std::string pty = StartPlc();
    ASSERT_FALSE(pty.empty());
    WriteHandoverFlag(ws->folder, 9, 115200, "other.bin");
    Process refused({Bin("flashupdate-cli"), "--folder", ws->folder, "--handover"});
    EXPECT_EQ(refused.Wait(300s), 3) << refused.Output();
    EXPECT_NE(refused.Output().find("The hand-over names the image other.bin, but this PLC's "
                                    "model takes zan26dct.bin. Nothing was written."),
              std::string::npos)
        << refused.Output();
    ExpectOldFirmwareUntouched();
    EXPECT_TRUE(FlagFileLeft());

    pty = StartPlc();
    ASSERT_FALSE(pty.empty());
    WriteHandoverFlag(ws->folder, 9, 115200, "zan26dct.bin");
    // The device named is the hand-over's port under another name.
    auto taken = StartCli(pty, {"--handover"});
    EXPECT_EQ(taken->Wait(300s), 0) << taken->Output();
    EXPECT_NE(taken->Output().find(kSuccess), std::string::npos) << taken->Output();
    EXPECT_EQ(taken->Output().find("COMM port opend!"), std::string::npos);
    ExpectFlashed("LPC1768");
    EXPECT_FALSE(FlagFileLeft());
}

// Refused before anything is sent: no fresh flag file, or one for another port.
TEST_F(HandoverCli, HandoverWithoutAFlagOrForAnotherPortIsRefused) {
    const std::string device = ws->folder + "ttyNONE";
    auto run = testsupport::Run(
        {Bin("flashupdate-cli"), "--folder", ws->folder, "--device", device, "--handover"}, 60000);
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("No hand-over to take: " + ws->folder +
                              "quil2.bin.flg is missing, damaged or older than 120 s."),
              std::string::npos)
        << run.output;

    WriteHandoverFlag(ws->folder, 9, 115200, "zan26dct.bin");
    for (const std::vector<std::string>& given :
         {std::vector<std::string>{"--device", device}, {"--port", "8"}}) {
        std::vector<std::string> argv = {Bin("flashupdate-cli"), "--folder", ws->folder,
                                         "--handover"};
        argv.insert(argv.end(), given.begin(), given.end());
        run = testsupport::Run(argv, 60000);
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_NE(run.output.find("The hand-over is for port 9 ("), std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find("Nothing was sent to the PLC."), std::string::npos) << run.output;
        EXPECT_TRUE(FlagFileLeft());
    }
}

}  // namespace
