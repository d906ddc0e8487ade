// What a failed run tells on the field path (PLC running its firmware,
// entered through its frames, replies paced and cut in pieces): the report
// row records only what reached the flash, and the run's messages say what
// happened and where the PLC is left.
#include <gtest/gtest.h>

#include "tests/e2e/UpdateEndToEnd.h"

namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kFieldPath = {"--baud", "115200", "--split", "random"};

class FailureReport : public e2e::UpdateEndToEnd {};

// A power cut at a copy ends the run: written_bytes counts the copies the
// bootloader acknowledged (1 KB each without --large-blocks), never the
// whole image, and the partial flash has no hash.
TEST_F(FailureReport, WrittenBytesCountOnlyAcknowledgedCopies) {
    ASSERT_TRUE(ws->PackImage(e2e::MakeFirmware("LPC1768", 8000, 90)));
    const struct {
        const char* cutAtCopy;
        const char* written;
    } cases[] = {{"1", "\"written_bytes\":0,"}, {"3", "\"written_bytes\":2048,"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cutAtCopy);
        std::vector<std::string> options = kFieldPath;
        options.insert(options.end(), {"--power-cut-at-copy", c.cutAtCopy});
        const std::string pty = StartSimWithOldFirmware("LPC1768", options);
        ASSERT_FALSE(pty.empty());
        const std::string report = ws->folder + "report" + c.cutAtCopy + ".jsonl";
        auto cli = StartCli(pty, {"--baud", "115200", "--image", "fw.img", "--report", report});
        EXPECT_EQ(cli->Wait(300s), 1) << cli->Output();
        EXPECT_NE(cli->Output().find("[flashupdate-cli] The PLC is in its bootloader with its "
                                     "flash erased or partly written"),
                  std::string::npos)
            << cli->Output();
        const std::string row = FirstLine(report);
        EXPECT_NE(row.find(c.written), std::string::npos) << row;
        EXPECT_NE(row.find("\"written_sha256\":null"), std::string::npos) << row;
        sim->Signal(SIGTERM);
        EXPECT_EQ(sim->Wait(60s), 0);
    }
}

}  // namespace
