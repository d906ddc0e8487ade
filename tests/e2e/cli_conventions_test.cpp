// flashupdate-cli's conventions: --version from the build's project
// version, --quiet and --verbose on a real update, and a port that cannot be
// opened named with the system's reason beside the product's message box.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "tests/e2e/UpdateEndToEnd.h"

namespace {

using namespace std::chrono_literals;
using e2e::Bin;
using e2e::Process;

std::string ProjectVersion() {
    std::ifstream in(std::string(FU_SOURCE_DIR) + "CMakeLists.txt");
    std::stringstream text;
    text << in.rdbuf();
    std::smatch match;
    const std::string s = text.str();
    return std::regex_search(s, match, std::regex(R"(project\(FlashUpdate VERSION ([0-9.]+))"))
               ? match[1].str()
               : "";
}

TEST(CliConventions, VersionNamesTheProgramAndTheProjectVersion) {
    const std::string version = ProjectVersion();
    ASSERT_FALSE(version.empty());
    for (const char* option : {"--version", "-V"}) {
        Process cli({Bin("flashupdate-cli"), option});
        EXPECT_EQ(cli.Wait(60s), 0) << option;
        EXPECT_EQ(cli.Output(), "flashupdate-cli " + version + "\n") << option;
    }
}

TEST(CliConventions, PortThatCannotBeOpenedIsNamedWithTheReason) {
    const testsupport::Scratch scratch("PortReasons");
    const std::string plainFile = scratch.Path() + "not-a-port";
    ASSERT_TRUE(testsupport::WriteFile(plainFile, std::string("x")));
    // The image library an image chosen by model needs, as an installed
    // program folder holds it: without it the run ends before the port.
    ASSERT_TRUE(testsupport::WriteFile(scratch.Path() + "libZANUpdate.so",
                                       testsupport::ReadBytes(Bin("libZANUpdate.so"))));

    // A port another program holds: a simulator's terminal, locked here as
    // a terminal program would lock it.
    Process sim({Bin("plcsim")});
    ASSERT_TRUE(sim.WaitFor("\n", 30s));
    const std::string pty = sim.Output().substr(0, sim.Output().find('\n'));
    const int held = open(pty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);

    const struct {
        std::string device;
        std::string reason;
    } cases[] = {
        {scratch.Path() + "ttyUSB9", "No such file or directory; flashupdate-cli --list-ports"},
        {plainFile, "not a serial port"},
        {pty, "Device or resource busy; another program holds it"},
    };
    for (const auto& c : cases)
        for (const char* quiet : {"--no-handover" /* changes nothing here */, "--quiet"}) {
            SCOPED_TRACE(c.device + " " + quiet);
            Process cli({Bin("flashupdate-cli"), "-d", c.device, "-f", scratch.Path(), quiet});
            EXPECT_EQ(cli.Wait(120s), 1) << cli.Output();
            // Said once, quiet or not.
            const std::string& out = cli.Output();
            const auto first = out.find("[ERR] Comm port open Error!\n");
            EXPECT_NE(first, std::string::npos) << out;
            EXPECT_EQ(out.find("Comm port open Error!", out.find('\n', first)), std::string::npos)
                << out;
            EXPECT_NE(
                cli.Output().find("flashupdate-cli: cannot open " + c.device + ": " + c.reason),
                std::string::npos)
                << cli.Output();
        }
    close(held);
}

class CliOutput : public e2e::UpdateEndToEnd {};

TEST_F(CliOutput, QuietPrintsOnlyTheEndAndVerboseAddsTheTrace) {
    ASSERT_TRUE(ws->PackImage(e2e::MakeFirmware("LPC1768", 6000, 71)));
    {
        // In its bootloader already (a shortcut): the test is about what -q and -v print.
        const std::string pty = StartSim({"--start", "bootloader"});
        auto cli = StartCli(pty, {"--isp-command=off", "-q", "-i", "fw.img"});
        EXPECT_EQ(cli->Wait(300s), 0) << cli->Output();
        EXPECT_EQ(cli->Output(), std::string(e2e::kSuccess) + "\n");
        ExpectFlashed("LPC1768");
    }
    {
        // In its bootloader already (a shortcut): the test is about what -q and -v print.
        const std::string pty = StartSim({"--start", "bootloader"});
        auto cli = StartCli(pty, {"--isp-command=off", "-v", "--image=fw.img"});
        EXPECT_EQ(cli->Wait(300s), 0) << cli->Output();
        // The trace line of the image chosen, and the progress as without -v.
        EXPECT_NE(cli->Output().find("update with binfile: " + ws->folder + "fw.img"),
                  std::string::npos)
            << cli->Output();
        EXPECT_NE(cli->Output().find("] 100 %  done  "), std::string::npos) << cli->Output();
        EXPECT_NE(cli->Output().find(e2e::kSuccess), std::string::npos);
    }
}

}  // namespace
