// The image named for a PLC in the field: its firmware running, entered
// through the PLC frames, replies paced at the line rate and cut in random
// pieces, old firmware in the flash. A fixed image given by path or through
// a relative program folder must reach the flash there, not only when the
// chip already answers as its bootloader.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/PlcsimLog.h"
#include "tests/e2e/UpdateEndToEnd.h"

namespace {

using namespace std::chrono_literals;
using e2e::Bin;
using e2e::Process;

namespace fs = std::filesystem;

class FieldImage : public e2e::UpdateEndToEnd {
  protected:
    // flashupdate-cli with `folder` as its program folder (as given) on the
    // simulator's terminal.
    std::unique_ptr<Process> StartCliIn(const std::string& folder, const std::string& pty,
                                        const std::vector<std::string>& options) {
        std::vector<std::string> argv = {
            Bin("flashupdate-cli"), "--device", pty, "--folder", folder, "--baud", "115200"};
        argv.insert(argv.end(), options.begin(), options.end());
        return std::make_unique<Process>(argv);
    }
};

// A fixed image: named by path outside the program folder, in each form the
// updater reads, or by binfile= in a program folder named relatively.
struct FixedImageCase {
    const char* name;
    const char* image;  // --image: this file of a folder outside the program folder; "": binfile=
    bool relativeFolder;
    unsigned seed;
};
void PrintTo(const FixedImageCase& c, std::ostream* os) { *os << c.name; }

class FixedImageByPathOrRelativeFolder : public FieldImage,
                                         public ::testing::WithParamInterface<FixedImageCase> {};

TEST_P(FixedImageByPathOrRelativeFolder, ReachesTheFlash) {
    const FixedImageCase& c = GetParam();
    const std::string outside = ws->folder + "elsewhere/";
    fs::create_directories(outside);
    ws->firmware = e2e::MakeFirmware("LPC1768", 20000, c.seed);
    ASSERT_TRUE(ws->PackImage(ws->firmware));  // fw.bin and fw.img in the folder
    for (const char* file : {"fw.bin", "fw.img"})
        fs::copy_file(ws->folder + file, outside + file, fs::copy_options::overwrite_existing);
    Process hex(
        {"/usr/bin/srec_cat", outside + "fw.bin", "-binary", "-o", outside + "fw.hex", "-intel"});
    ASSERT_EQ(hex.Wait(60s), 0) << hex.Output();
    const std::string image = *c.image ? outside + c.image : "";
    ASSERT_TRUE(testsupport::WriteFile(
        ws->folder + "system_config.ini",
        std::string(image.empty() ? "[config]\nbinfile=fw.img\n" : "[config]\n")));

    const std::string pty = StartSimWithOldFirmware("LPC1768", {});
    ASSERT_FALSE(pty.empty());
    const std::string folder =
        c.relativeFolder ? fs::relative(fs::path(ws->folder).parent_path()).string() : ws->folder;
    std::vector<std::string> options;
    if (!image.empty()) options = {"--image", image};
    auto cli = StartCliIn(folder, pty, options);
    EXPECT_EQ(cli->Wait(300s), 0) << cli->Output();
    EXPECT_NE(cli->Output().find(e2e::kSuccess), std::string::npos) << cli->Output();
    ExpectFlashed("LPC1768");
}

INSTANTIATE_TEST_SUITE_P(
    Field, FixedImageByPathOrRelativeFolder,
    ::testing::Values(FixedImageCase{"raw_binary_outside_the_program_folder", "fw.bin", false, 71},
                      FixedImageCase{"intel_hex_outside_the_program_folder", "fw.hex", false, 72},
                      FixedImageCase{"image_file_outside_the_program_folder", "fw.img", false, 73},
                      FixedImageCase{"binfile_in_a_program_folder_named_relatively", "", true, 74}),
    [](const ::testing::TestParamInfo<FixedImageCase>& info) { return info.param.name; });

// No libraries in the program folder and no image named: the run says which
// library is missing (in the trace too) before anything is sent, and the PLC
// keeps running its program.
TEST_F(FieldImage, MissingModelLibraryIsNamedBeforeAnythingIsSent) {
    const std::string pty = StartSimWithOldFirmware("LPC1768", {"--verbose"});
    ASSERT_FALSE(pty.empty());
    auto cli = StartCliIn(ws->folder, pty, {"--verbose"});
    EXPECT_EQ(cli->Wait(300s), 3) << cli->Output();
    const std::string library = ws->folder + "libZANUpdate.so";
    EXPECT_NE(cli->Output().find("model library: " + library + " is missing"), std::string::npos)
        << cli->Output();
    EXPECT_NE(cli->Output().find("[ERR] The model library " + library +
                                 " is missing: no image can be chosen by model."),
              std::string::npos)
        << cli->Output();
    EXPECT_NE(cli->Output().find("Nothing was sent to the PLC."), std::string::npos)
        << cli->Output();
    EXPECT_EQ(cli->Output().find("stopped"), std::string::npos) << cli->Output();
    ExpectOldFirmwareUntouched();
    EXPECT_EQ(testsupport::WireBytes(sim->Output()).first, "") << sim->Output();
}

// A raw binary must look like firmware for the PLC's CPU: a text file is
// refused before the PLC is touched, another CPU's firmware once the CPU is
// identified and before anything is erased; --raw-image-as-is writes it.
TEST_F(FieldImage, RawBinaryMustLookLikeFirmwareForTheCpu) {
    const std::string text = std::string(4000, 'x') + "\n";
    ASSERT_TRUE(testsupport::WriteFile(ws->folder + "notes.bin", "Release notes\n" + text));
    ASSERT_TRUE(
        testsupport::WriteFile(ws->folder + "arm7.bin", e2e::MakeFirmware("LPC2364", 6000, 80)));
    const struct {
        const char* name;
        std::string file;
        std::string message;
        const char* left;  // where the run says it left the PLC; null: not touched
    } cases[] = {
        {"text named .bin", "notes.bin",
         ws->folder + "notes.bin does not look like firmware: as Cortex-M firmware its initial "
                      "stack pointer 0x656C6552 (word 0) is not inside the RAM of the "
                      "LPC17xx/LPC178x; as ARM7 firmware (LPC2364) its vector 0",
         nullptr},
        {"ARM7 firmware for a Cortex-M PLC", "arm7.bin",
         "[ERR] Image refused: arm7.bin does not look like firmware for the LPC1768: its "
         "initial stack pointer 0xEA00003E (word 0) is not inside the RAM of the LPC1768. "
         "Nothing was erased. Give --raw-image-as-is to write it as it is.",
         "[flashupdate-cli] The PLC is in its bootloader with its flash unchanged."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pty = StartSimWithOldFirmware("LPC1768", {});
        ASSERT_FALSE(pty.empty());
        auto cli = StartCliIn(ws->folder, pty, {"--image", ws->folder + c.file});
        EXPECT_EQ(cli->Wait(300s), 3) << cli->Output();
        EXPECT_NE(cli->Output().find(c.message), std::string::npos) << cli->Output();
        if (c.left == nullptr)
            EXPECT_EQ(cli->Output().find("stop PLC"), std::string::npos) << cli->Output();
        else
            EXPECT_NE(cli->Output().find(c.left), std::string::npos) << cli->Output();
        ExpectOldFirmwareUntouched();
    }

    // Meant as it is: written, every byte, as any image.
    ws->firmware = testsupport::ReadBytes(ws->folder + "notes.bin");
    const std::string pty = StartSimWithOldFirmware("LPC1768", {});
    auto cli =
        StartCliIn(ws->folder, pty, {"--image", ws->folder + "notes.bin", "--raw-image-as-is"});
    EXPECT_EQ(cli->Wait(300s), 0) << cli->Output();
    ExpectFlashed("LPC1768");
}

}  // namespace
