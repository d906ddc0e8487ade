// A PLC whose image is chosen by its model is asked for its model while its
// program runs, and stopped only once an image was found for it: a run that
// cannot finish leaves the PLC running, and says nothing of a stop. A PLC
// that tells its model only once stopped is stopped first, as before.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/PlcsimLog.h"
#include "tests/e2e/UpdateEndToEnd.h"

namespace {

using namespace e2e;
using testsupport::kEnterIspFrame;
using testsupport::kModelFrame;
using testsupport::kStopFrame;

class BeforeStop : public UpdateEndToEnd {
  protected:
    void CopyLibrary(const char* name) {
        std::filesystem::copy_file(Bin(name), ws->folder + name,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // What plcsim received, once it has ended.
    std::string Received() const { return testsupport::WireBytes(sim->Output()).first; }
};

TEST_F(BeforeStop, RunThatCannotFinishLeavesThePlcRunning) {
    const struct {
        const char* name;
        const char* model;    // the PLC's model name
        const char* imageAs;  // the image file written for the model's rule; null: none
        const char* image;    // its bytes
        std::vector<std::string> messages;
    } cases[] = {
        {"no image rule for the model",
         "DEMO-PLC",
         nullptr,
         nullptr,
         {"[ERR] model:DEMO-PLC,ver:258,hwver:1,can't find its bin file!",
          "[ERR] Source file lost!"}},
        {"a model name that would clear the terminal and ring, shown escaped",
         "ZAN\x1b[H\x1b[J\x07",
         nullptr,
         nullptr,
         {"[ERR] model:ZAN\\x1b[H\\x1b[J\\x07,ver:258,hwver:1,can't find its bin file!"}},
        {"the rule's image file missing",
         "ZAN-60AC-T-E",
         nullptr,
         nullptr,
         {"corresponding to file: zan60acte.bin,BUT this file does not exist!",
          "[ERR] Source file lost!"}},
        {"the rule's image file unreadable",
         "ZAN-60AC-T-E",
         "zan60acte.bin",
         "not an image archive\n",
         {"zan60acte.bin file corruption", "[ERR] Source file lost!"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ws = std::make_unique<Workspace>(std::string("NotStopped") + std::to_string(&c - cases));
        CopyLibrary("libZANUpdate.so");
        if (c.imageAs != nullptr) testsupport::WriteFile(ws->folder + c.imageAs, c.image);
        const std::string pty =
            StartSimWithOldFirmware("LPC1768", {"--verbose", "--model-name", c.model});
        ASSERT_FALSE(pty.empty());
        auto cli = StartCli(pty, {});
        EXPECT_EQ(cli->Wait(120s), 3) << cli->Output();
        for (const std::string& message : c.messages)
            EXPECT_NE(cli->Output().find(message), std::string::npos) << message << "\n"
                                                                      << cli->Output();
        EXPECT_EQ(cli->Output().find("stopped"), std::string::npos) << cli->Output();
        // No byte of the PLC's reaches the terminal as a control character.
        EXPECT_EQ(cli->Output().find_first_of("\x1b\x07"), std::string::npos) << cli->Output();
        ExpectOldFirmwareUntouched();
        const std::string received = Received();
        EXPECT_EQ(received.find(kStopFrame), std::string::npos) << received;
        EXPECT_EQ(received.find(kEnterIspFrame), std::string::npos) << received;
        EXPECT_NE(received.find(kModelFrame), std::string::npos) << received;
    }
}

TEST_F(BeforeStop, PlcThatTellsItsModelOnlyWhenStoppedIsStoppedFirst) {
    ASSERT_TRUE(ws->PackImage(MakeFirmware("LPC1768", 3000, 41), "zan60acte.bin"));
    CopyLibrary("libZANUpdate.so");
    const std::string pty = StartSimWithOldFirmware(
        "LPC1768", {"--verbose", "--model-name", "ZAN-60AC-T-E", "--model-when-stopped"});
    ASSERT_FALSE(pty.empty());
    auto cli = StartCli(pty, {});
    EXPECT_EQ(cli->Wait(300s), 0) << cli->Output();
    EXPECT_NE(cli->Output().find(kSuccess), std::string::npos) << cli->Output();
    ExpectFlashed("LPC1768");
    // Asked while running (unanswered), then stopped, asked again, entered.
    const std::string received = Received();
    const auto asked = received.find(kModelFrame);
    const auto stopped = received.find(kStopFrame);
    const auto askedAgain = received.find(kModelFrame, stopped);
    const auto entered = received.find(kEnterIspFrame);
    ASSERT_NE(asked, std::string::npos) << received;
    EXPECT_LT(asked, stopped) << received;
    EXPECT_NE(askedAgain, std::string::npos) << received;
    EXPECT_LT(askedAgain, entered) << received;
    EXPECT_NE(entered, std::string::npos) << received;
}

}  // namespace
