// A run cut inside a RAM load (connection or cable lost between a W and the
// end of its data) leaves the boot ROM waiting for the rest of that data: it
// takes every line that comes as data, echoes it and answers nothing. The
// next run must say so and what to do, change nothing, and after the power
// cycle it asks for the same command must put the image into the flash.
#include <gtest/gtest.h>
#include <signal.h>

#include "support/Terminal.h"
#include "tests/e2e/UpdateEndToEnd.h"

namespace {

using namespace e2e;

constexpr const char* kLoadPending =
    "[ERR] Update Failed! The PLC's bootloader echoes each command without answering it: it "
    "still waits for the rest of a RAM load that an earlier run left unfinished (connection or "
    "cable lost while writing). Nothing was changed by this run. Power the PLC off and on, then "
    "run again.";

TEST_F(UpdateEndToEnd, RunCutInsideARamLoadIsNamedAndAPowerCycleRecovers) {
    ASSERT_TRUE(ws->PackImage(MakeFirmware("LPC1768", 6000, 31)));
    std::vector<std::string> options = FieldLine();
    // Where the cut run left the PLC: in its bootloader.
    options.insert(options.end(), {"--start", "bootloader"});
    const std::string pty = StartSimWithOldFirmware("LPC1768", options);
    ASSERT_FALSE(pty.empty());
    {
        // The cut run, played by the test so that the cut falls inside the
        // load for sure: a W of 1024 bytes and two of its 23 data lines.
        testsupport::Terminal line(pty);
        const std::string zeros = "M" + std::string(60, '`') + "\r\n";
        for (const std::string& send :
             {std::string("?"), std::string("Synchronized\r\n"), std::string("11000\r\n"),
              std::string("U 23130\r\n"), std::string("W 268435968 1024\r\n"), zeros, zeros}) {
            line.Write(send);
            ASSERT_FALSE(line.ReadQuiet(300).empty()) << send;
        }
    }
    auto cut = StartCli(pty, {"--image", "fw.img"});
    EXPECT_EQ(cut->Wait(300s), 1) << cut->Output();  // may succeed on retry
    EXPECT_NE(cut->Output().find(kLoadPending), std::string::npos) << cut->Output();

    sim->Signal(SIGUSR2);  // the power cycle, into the bootloader
    auto again = StartCli(pty, {"--image", "fw.img"});
    EXPECT_EQ(again->Wait(300s), 0) << again->Output();
    EXPECT_NE(again->Output().find(kSuccess), std::string::npos) << again->Output();
    ExpectFlashed("LPC1768");
}

}  // namespace
