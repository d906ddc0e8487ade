// flashupdate-cli --image PATH with an Intel HEX file or a raw binary from
// anywhere on disk: the flash it leaves must be the flash lpc21isp, an
// independent ISP client, leaves from the same file. The HEX files are made
// by srec_cat, an independent producer.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>

#include "tests/e2e/UpdateEndToEnd.h"

namespace {

using namespace std::chrono_literals;
using e2e::Bin;
using e2e::Process;

namespace fs = std::filesystem;

// Both clients run against a bootloader that echoes CR LF: lpc21isp waits
// for the LF of every echo.
// In its bootloader already (a shortcut): lpc21isp, the other client, has no PLC frames.
const std::vector<std::string> kSimOptions = {"--start", "bootloader", "--echo-line-end", "crlf"};

// Word 7 of the vector table: both clients fill it in so the eight vectors
// add up to 0, each by its own rule where the image has no vector table.
constexpr std::size_t kChecksumWord = 0x1C;

std::vector<std::uint8_t> RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

struct Piece {
    std::uint32_t address;
    std::vector<std::uint8_t> bytes;
};

// Intel HEX of the pieces, written by srec_cat, with every byte from 0 to
// the next 4 KB boundary after the data given: the gaps and the tail as
// 0xFF. lpc21isp programs whole 4 KB blocks from address 0 and would write
// what the file leaves out as 0x00, where the updater leaves erased flash.
bool SrecCatHex(const std::string& folder, const std::vector<Piece>& pieces,
                const std::string& hexPath) {
    std::vector<std::string> argv = {"/usr/bin/srec_cat", "("};
    std::uint32_t end = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::string part = folder + "piece" + std::to_string(i) + ".bin";
        if (!testsupport::WriteFile(part, pieces[i].bytes)) return false;
        argv.insert(argv.end(), {part, "-binary", "-offset", std::to_string(pieces[i].address)});
        end = std::max(end, pieces[i].address + static_cast<std::uint32_t>(pieces[i].bytes.size()));
    }
    end = (end + 4095) / 4096 * 4096;
    argv.insert(argv.end(),
                {")", "-fill", "0xFF", "0", std::to_string(end), "-o", hexPath, "-intel"});
    Process tool(argv);
    return tool.Wait(60s) == 0;
}

std::uint32_t VectorSum(const std::vector<std::uint8_t>& flash) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < 32; i += 4)
        sum += flash[i] | (flash[i + 1] << 8) | (flash[i + 2] << 16) |
               (std::uint32_t{flash[i + 3]} << 24);
    return sum;
}

class ImagePath : public e2e::UpdateEndToEnd {
  protected:
    void SetUp() override {
        UpdateEndToEnd::SetUp();
        // The files live outside the program folder; the packed image goes
        // to a temporary folder of the test's own, so its removal is seen.
        outside = ws->folder + "elsewhere/";
        temp = ws->folder + "tmp/";
        fs::create_directories(outside);
        fs::create_directories(temp);
        oldTemp = getenv("TMPDIR") ? getenv("TMPDIR") : "";
        setenv("TMPDIR", temp.c_str(), 1);
    }
    void TearDown() override {
        if (oldTemp.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", oldTemp.c_str(), 1);
    }

    // The simulator's flash after flashupdate-cli ran with `options`.
    std::vector<std::uint8_t> UpdaterFlash(const std::vector<std::string>& options,
                                           std::string& output) {
        const std::string pty = StartSim(kSimOptions);
        if (pty.empty()) return {};
        std::vector<std::string> all = {"--isp-command", "off",      "--baud",
                                        "115200",        "--report", ws->folder + "report.jsonl"};
        all.insert(all.end(), options.begin(), options.end());
        auto cli = StartCli(pty, all);
        const int status = cli->Wait(300s);
        output = cli->Output();
        sim->Signal(SIGTERM);
        const int simStatus = sim->Wait(60s);
        output += sim->Output();
        if (status != 0 || simStatus != 0) return {};
        return testsupport::ReadBytes(ws->folder + "dump.bin");
    }

    // The simulator's flash after lpc21isp wrote the HEX file.
    std::vector<std::uint8_t> Lpc21ispFlash(const std::string& hexPath, std::string& output) {
        const std::string dump = ws->folder + "lpc21isp-dump.bin";
        std::vector<std::string> argv = {Bin("plcsim"), "--dump", dump};
        argv.insert(argv.end(), kSimOptions.begin(), kSimOptions.end());
        Process lpcSim(argv);
        if (!lpcSim.WaitFor("\n", 30s)) return {};
        const std::string pty = lpcSim.Output().substr(0, lpcSim.Output().find('\n'));
        Process client({"/usr/bin/lpc21isp", "-wipe", "-hex", hexPath, pty, "115200", "12000"});
        const int status = client.Wait(300s);
        output = client.Output();
        lpcSim.Signal(SIGTERM);
        if (status != 0 || lpcSim.Wait(60s) != 0) return {};
        return testsupport::ReadBytes(dump);
    }

    std::string outside, temp, oldTemp;
};

struct PathCase {
    const char* name;
    std::vector<Piece> pieces;
    bool binary;    // the updater gets the one piece as a raw binary
    bool relative;  // named from the current folder instead of absolutely
};

TEST_F(ImagePath, HexAndBinaryLeaveTheFlashLpc21ispLeaves) {
    const auto vectors = e2e::MakeFirmware("LPC1768", 6000, 61);
    const PathCase cases[] = {
        {"HEX with a hole between two pieces",
         {{0, vectors}, {0x3000, RandomBytes(3000, 62)}},
         false,
         false},
        {"binary from address 0", {{0, e2e::MakeFirmware("LPC1768", 9000, 63)}}, true, false},
        {"binary from address 0, named relatively",
         {{0, e2e::MakeFirmware("LPC1768", 5000, 64)}},
         true,
         true},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string hex = outside + "fw.hex";
        ASSERT_TRUE(SrecCatHex(outside, c.pieces, hex));
        std::string given = hex;
        std::vector<std::string> options;
        if (c.binary) {
            given = outside + "fw.bin";
            ASSERT_TRUE(testsupport::WriteFile(given, c.pieces[0].bytes));
            char address[16];
            std::snprintf(address, sizeof address, "0x%X", c.pieces[0].address);
            options = {"--address", address};
        }
        if (c.relative) given = fs::relative(given).string();
        options.insert(options.end(), {"--image", given});

        std::string updaterLog, clientLog;
        const auto updater = UpdaterFlash(options, updaterLog);
        const auto client = Lpc21ispFlash(hex, clientLog);
        ASSERT_FALSE(updater.empty()) << updaterLog;
        ASSERT_FALSE(client.empty()) << clientLog;
        ASSERT_EQ(updater.size(), client.size());
        EXPECT_NE(updaterLog.find(e2e::kSuccess), std::string::npos) << updaterLog;

        // The whole flash, the image area and the rest, word 7 aside.
        std::size_t differences = 0, first = 0;
        for (std::size_t i = 0; i < updater.size(); ++i) {
            if (i >= kChecksumWord && i < kChecksumWord + 4) continue;
            if (updater[i] != client[i] && differences++ == 0) first = i;
        }
        EXPECT_EQ(differences, 0u) << "first at 0x" << std::hex << first << ": updater 0x"
                                   << int{updater[first]} << ", lpc21isp 0x" << int{client[first]};
        if (c.pieces[0].address == 0) {
            EXPECT_EQ(VectorSum(updater), 0u);
        }

        // The report names the file given; the packed image is gone.
        const std::string row = FirstLine(ws->folder + "report.jsonl");
        EXPECT_NE(row.find("\"image\":\"" + fs::absolute(given).lexically_normal().string() + "\""),
                  std::string::npos)
            << row;
        EXPECT_TRUE(fs::is_empty(temp)) << "packed image left in " << temp;
        fs::remove(ws->folder + "report.jsonl");
    }
}

// Several PLCs: every PLC's updater packs the same HEX file, named from the
// current folder, and each flash is the image over erased flash.
TEST_F(ImagePath, SeveralPlcsGetTheSameHexFile) {
    ws->firmware = e2e::MakeFirmware("LPC1768", 7000, 65);
    const std::string hex = outside + "line.hex";
    ASSERT_TRUE(testsupport::WriteFile(outside + "line.bin", ws->firmware));
    Process make({"/usr/bin/srec_cat", outside + "line.bin", "-binary", "-o", hex, "-intel"});
    ASSERT_EQ(make.Wait(60s), 0) << make.Output();

    std::vector<std::unique_ptr<Process>> sims;
    std::vector<std::string> ptys;
    for (int i = 0; i < 2; ++i) {
        // In their bootloaders already (a shortcut): the test is about one HEX for two PLCs.
        std::vector<std::string> argv = {Bin("plcsim"), "--start", "bootloader", "--dump",
                                         ws->folder + "dump" + std::to_string(i) + ".bin"};
        for (const auto& option : e2e::FieldLine()) argv.push_back(option);
        sims.push_back(std::make_unique<Process>(argv));
        ASSERT_TRUE(sims.back()->WaitFor("\n", 30s));
        ptys.push_back(sims.back()->Output().substr(0, sims.back()->Output().find('\n')));
    }
    Process cli({Bin("flashupdate-cli"), "-d", ptys[0] + "," + ptys[1], "-f", ws->folder,
                 "--isp-command=off", "-i", fs::relative(hex).string(), "-r",
                 ws->folder + "line.jsonl"});
    EXPECT_EQ(cli.Wait(600s), 0) << cli.Output();
    const auto expected = e2e::ExpectedFlash("LPC1768", ws->firmware);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(ptys[static_cast<std::size_t>(i)]);
        sims[static_cast<std::size_t>(i)]->Signal(SIGTERM);
        ASSERT_EQ(sims[static_cast<std::size_t>(i)]->Wait(60s), 0);
        const auto dump = testsupport::ReadBytes(ws->folder + "dump" + std::to_string(i) + ".bin");
        ASSERT_GE(dump.size(), expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), dump.begin()));
        EXPECT_TRUE(std::all_of(dump.begin() + static_cast<long>(expected.size()), dump.end(),
                                [](std::uint8_t b) { return b == 0xFF; }));
    }
    for (const auto& row : testsupport::ReadLines(ws->folder + "line.jsonl"))
        EXPECT_NE(row.find("\"image\":\"" + fs::absolute(hex).lexically_normal().string() + "\""),
                  std::string::npos)
            << row;
    EXPECT_TRUE(fs::is_empty(temp)) << "packed image left in " << temp;
}

// Files that cannot be written as given are refused before the PLC is
// touched, each with the file named and the status a script needs.
TEST_F(ImagePath, RefusalsNameTheFileAndLeaveThePlcAlone) {
    ASSERT_TRUE(testsupport::WriteFile(outside + "bad.hex", std::string(":10000000FF\n")));
    ASSERT_TRUE(testsupport::WriteFile(outside + "empty.hex", std::string(":00000001FF\n")));
    ASSERT_TRUE(testsupport::WriteFile(outside + "cut.hex",
                                       std::string(":0400000001020304F2\n:0400040001020304EE\n")));
    ASSERT_TRUE(testsupport::WriteFile(outside + "fw.elf", std::string("\x7f"
                                                                       "ELF....")));
    ASSERT_TRUE(ws->PackImage(e2e::MakeFirmware("LPC1768", 3000, 66)));
    fs::copy_file(ws->folder + "fw.img", outside + "packed.img");
    ASSERT_TRUE(testsupport::WriteFile(outside + "app.bin", RandomBytes(5000, 67)));
    const struct {
        std::vector<std::string> options;
        int status;
        std::string text;
    } cases[] = {
        {{"-i", outside + "bad.hex"}, 3, outside + "bad.hex:1: byte count does not match"},
        {{"-i", outside + "empty.hex"}, 3, outside + "empty.hex: holds no data"},
        {{"-i", outside + "cut.hex"}, 3, outside + "cut.hex:2: no end-of-file record"},
        {{"-i", outside + "fw.elf"}, 2, outside + "fw.elf is not a firmware image file"},
        {{"-i", outside + "bad.hex", "-a", "0x100"},
         2,
         "--address is for a raw binary, but " + outside + "bad.hex is Intel HEX"},
        {{"-i", outside + "packed.img", "-a", "0"},
         2,
         "--address is for a raw binary, but " + outside + "packed.img is a firmware image"},
        // Sector 0 is erased either way; the chip would never start.
        {{"-i", outside + "app.bin", "-a", "0x2000"},
         3,
         "Image without vector table: app.bin holds no data at flash address 0"},
        {{"-i", "nowhere.hex"},
         3,
         "--image nowhere.hex: no such file in the program folder " + ws->folder},
    };
    // In its bootloader already (a shortcut): every case is refused before the PLC is touched.
    ASSERT_FALSE(StartSim({"--start", "bootloader"}).empty());
    sim->Signal(SIGTERM);
    ASSERT_EQ(sim->Wait(60s), 0);
    const auto untouched = testsupport::ReadBytes(ws->folder + "dump.bin");
    ASSERT_FALSE(untouched.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // In its bootloader already (a shortcut): the test is about the image's path.
        const std::string pty = StartSim({"--start", "bootloader"});
        std::vector<std::string> options = {"--isp-command", "off"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        auto cli = StartCli(pty, options);
        EXPECT_EQ(cli->Wait(120s), c.status) << cli->Output();
        EXPECT_NE(cli->Output().find(c.text), std::string::npos) << cli->Output();
        sim->Signal(SIGTERM);
        ASSERT_EQ(sim->Wait(60s), 0);
        // Nothing was erased: the old firmware is still there, as in a
        // simulator nobody talked to.
        EXPECT_TRUE(testsupport::ReadBytes(ws->folder + "dump.bin") == untouched);
        EXPECT_TRUE(fs::is_empty(temp));
    }
}

// An image file keeps its name's .bin, as the product's image files do: its
// content, not its name, says that it is an image and not a raw binary.
TEST_F(ImagePath, ImageFileNamedBinIsLoadedAsAnImage) {
    ASSERT_TRUE(ws->PackImage(e2e::MakeFirmware("LPC1768", 5000, 67), "ZAN-18AC-R_V31.bin"));
    const std::string moved = outside + "ZAN-18AC-R_V31.bin";
    fs::rename(ws->folder + "ZAN-18AC-R_V31.bin", moved);
    // In its bootloader already (a shortcut): the test is about the image's path.
    const std::string pty = StartSim({"--start", "bootloader"});
    auto cli = StartCli(pty, {"--isp-command", "off", "--image", moved});
    EXPECT_EQ(cli->Wait(300s), 0) << cli->Output();
    ExpectFlashed("LPC1768");
    EXPECT_TRUE(fs::is_empty(temp)) << "an image file is loaded where it is, never packed";
}

// A HEX file in the program folder, named plainly, is packed too; the report
// names it as given.
TEST_F(ImagePath, HexInTheProgramFolderIsPackedAndReportedByItsName) {
    ws->firmware = e2e::MakeFirmware("LPC1768", 4000, 68);
    ASSERT_TRUE(testsupport::WriteFile(outside + "in.bin", ws->firmware));
    Process make({"/usr/bin/srec_cat", outside + "in.bin", "-binary", "-o", ws->folder + "fw.hex",
                  "-intel"});
    ASSERT_EQ(make.Wait(60s), 0) << make.Output();
    // In its bootloader already (a shortcut): the test is about the image's path.
    const std::string pty = StartSim({"--start", "bootloader"});
    auto cli =
        StartCli(pty, {"--isp-command", "off", "-i", "fw.hex", "-r", ws->folder + "report.jsonl"});
    EXPECT_EQ(cli->Wait(300s), 0) << cli->Output();
    ExpectFlashed("LPC1768");
    const std::string row = FirstLine(ws->folder + "report.jsonl");
    EXPECT_NE(row.find("\"image\":\"fw.hex\",\"image_bytes\":" +
                       std::to_string(fs::file_size(ws->folder + "fw.hex"))),
              std::string::npos)
        << row;
    EXPECT_TRUE(fs::is_empty(temp));
}

}  // namespace
