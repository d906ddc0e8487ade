// imagepack as a maker runs it: Intel HEX from independent tools (srec_cat,
// Python's intelhex) packed into image files that the updater's loader reads
// back sector by sector, and unpacked to HEX with the same data.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "image/FirmwareImage.h"
#include "image/SectorLayout.h"
#include "support/ChildProcess.h"
#include "support/Scratch.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

using testsupport::RunResult;

// Runs the built imagepack from FU_BIN_DIR through the shell and gives each test its own scratch
// directory.
class ImagepackTest : public ::testing::Test {
  protected:
    std::string Path(const std::string& name) const { return m_scratch.Path() + name; }

    RunResult Imagepack(const std::string& args) {
        return testsupport::RunShell(std::string(FU_BIN_DIR) + "imagepack " + args);
    }

    testsupport::Scratch m_scratch{"imagepack"};
};

Bytes RandomBytes(std::size_t size, std::uint32_t seed) {
    // The same size and seed give the same bytes.
    std::mt19937 random(seed);
    Bytes b(size);
    for (auto& x : b) x = static_cast<std::uint8_t>(random());
    return b;
}

// For every CPU layout the loader's sector images are exactly the original
// bytes that fall into the flash, sector by sector.
void ExpectSectorImagesEqual(const std::string& imagePath, std::uint32_t start, const Bytes& data) {
    // Repeats the check for the layouts of last sectors 29, 21 and 10, loading the image anew each
    // time.
    for (const int last : {29, 21, 10}) {
        SCOPED_TRACE("last sector " + std::to_string(last));
        CFirmwareImage image;
        CSectorLayout layout;
        layout.SetupSectorLayout(last);
        ASSERT_EQ(image.LoadImage(imagePath, layout), 1) << image.LoadError().text;
        const std::uint32_t end = start + static_cast<std::uint32_t>(data.size());
        std::size_t covered = 0;
        for (int s = 0; s <= last; ++s) {
            const std::uint32_t a = layout.SectorAddress(s);
            const std::uint32_t size = static_cast<std::uint32_t>(layout.SectorSize(s));
            // from..to is the part of the data inside sector s. For 5000 bytes at 0x2000 on layout
            // 29, sector 2 gets 0x2000..0x3000 (4096 bytes), sector 3 gets 0x3000..0x3388 (904),
            // and sector 1 has from = to = 0x2000.
            const std::uint32_t from = std::max(a, start);
            const std::uint32_t to = std::min(a + size, end);
            Bytes buffer(size);
            std::uint32_t address = 0;
            const int n = image.GetSectorImage(buffer.data(), &address, s);
            if (from >= to || from != a) {
                // No data here, or data that does not begin at the sector's
                // start: the updater builds no image for it.
                EXPECT_EQ(n, 0) << "sector " << s;
                continue;
            }
            ASSERT_EQ(n, static_cast<int>(to - from)) << "sector " << s;
            EXPECT_EQ(address, a);
            EXPECT_TRUE(
                std::equal(buffer.begin(), buffer.begin() + n, data.begin() + (from - start)))
                << "sector " << s;
            covered += static_cast<std::size_t>(n);
        }
        // An image exists exactly when some sector had data at its start; data beyond the last
        // sector, such as 512 KB on the 128 KB layout, is not checked.
        EXPECT_EQ(image.SectorImages().size() > 0, covered > 0);
    }
}

TEST_F(ImagepackTest, RoundTripThroughIndependentHexTools) {
    struct Case {
        std::size_t size;
        std::uint32_t start;
        bool python;  // HEX from Python's intelhex, else from srec_cat
    };
    // Sizes around one 4 KB sector, across 64 KB (70001 needs an extended address record), up to
    // the full 512 KB, and two sector-aligned starts.
    const Case cases[] = {
        {512 * 1024, 0, false},    {512 * 1024, 0, true}, {1, 0, true},
        {4095, 0, false},          {4097, 0, true},       {70001, 0, false},
        {256 * 1024 - 3, 0, true}, {5000, 0x2000, false}, {100000, 0x10000, true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + " at " + std::to_string(c.start));
        const std::string tag = std::to_string(index++);
        // Seeding with the size gives each case different data.
        const Bytes data = RandomBytes(c.size, static_cast<std::uint32_t>(c.size));
        testsupport::WriteFile(Path("in" + tag + ".bin"), data);
        const std::string bin = Path("in" + tag + ".bin"), hex = Path("in" + tag + ".hex");
        RunResult made;
        if (c.python) {
            made = testsupport::RunShell(
                "/usr/bin/python3 -c 'import sys,intelhex; h=intelhex.IntelHex(); "
                "h.loadbin(sys.argv[1], offset=int(sys.argv[2])); "
                "h.write_hex_file(sys.argv[3])' " +
                bin + " " + std::to_string(c.start) + " " + hex);
        } else {
            made = testsupport::RunShell("srec_cat " + bin + " -binary -offset " +
                                         std::to_string(c.start) + " -o " + hex + " -intel");
        }
        // The HEX comes from python3 with intelhex or from srec_cat; a non-zero status means the
        // tool failed, and its output is shown.
        ASSERT_EQ(made.status, 0) << made.output;

        const std::string image = Path("out" + tag + ".img");
        // A fixed --seed makes packing repeatable.
        const RunResult packed = Imagepack("pack " + hex + " -o " + image + " --seed 7");
        ASSERT_EQ(packed.status, 0) << packed.output;
        ExpectSectorImagesEqual(image, c.start, data);

        const std::string back = Path("back" + tag + ".hex");
        const RunResult unpacked = Imagepack("unpack " + image + " -o " + back);
        ASSERT_EQ(unpacked.status, 0) << unpacked.output;
        // Unpacking must print nothing.
        EXPECT_TRUE(unpacked.output.empty()) << unpacked.output;
        const RunResult compared =
            testsupport::RunShell("srec_cmp " + hex + " -intel " + back + " -intel");
        EXPECT_EQ(compared.status, 0) << compared.output;
    }
}

TEST_F(ImagepackTest, BinaryInputSeedAndRecordShape) {
    const Bytes data = RandomBytes(1000, 1);
    testsupport::WriteFile(Path("fw.bin"), data);
    // 0x1FFF8 and 131064 are the same address: a.img and b.img differ only in option order, c.img
    // only in seed.
    ASSERT_EQ(Imagepack("pack --binary " + Path("fw.bin") + " --address 0x1FFF8 -o " +
                        Path("a.img") + " --seed 3")
                  .status,
              0);
    ASSERT_EQ(Imagepack("pack --seed 3 -o " + Path("b.img") + " --binary " + Path("fw.bin") +
                        " --address 131064")
                  .status,
              0);
    ASSERT_EQ(Imagepack("pack --binary " + Path("fw.bin") + " --address 0x1FFF8 -o " +
                        Path("c.img") + " --seed 4")
                  .status,
              0);
    EXPECT_EQ(testsupport::ReadFile(Path("a.img")),
              testsupport::ReadFile(Path("b.img")));  // same seed, same file
    EXPECT_NE(testsupport::ReadFile(Path("a.img")), testsupport::ReadFile(Path("c.img")));

    // The records: an extended linear address record first and where the
    // upper half changes, at most 16 data bytes each, aligned, EOF last.
    ASSERT_EQ(Imagepack("unpack " + Path("a.img") + " -o " + Path("a.hex")).status, 0);
    std::ifstream hex(Path("a.hex"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(hex, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), 4u);
    // 0x1FFF8 >> 16 = 1, so the first extended record sets upper half 1. The data record at 0xFFF8
    // holds only the 8 bytes below 0x20000; then upper half 2 begins and records run from 0 in
    // 16-byte steps.
    EXPECT_EQ(lines.front(), ":020000040001F9");
    EXPECT_EQ(lines[1].substr(0, 9), ":08FFF800");  // 8 bytes up to the 64 KB boundary
    EXPECT_EQ(lines[2], ":020000040002F8");
    EXPECT_EQ(lines[3].substr(0, 9), ":10000000");
    EXPECT_EQ(lines.back(), ":00000001FF");
    const RunResult check = testsupport::RunShell("srec_cmp " + Path("a.hex") + " -intel " +
                                                  Path("fw.bin") + " -binary -offset 0x1FFF8");
    EXPECT_EQ(check.status, 0) << check.output;
}

TEST_F(ImagepackTest, MalformedHexNamesFileAndLine) {
    struct Case {
        const char* name;
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"checksum", ":020000040000FA\n:0400000001020304F1\n", ":2: bad checksum"},
        {"type", ":020000040000FA\n:0100000601F8\n", ":2: bad record type 06"},
        {"odd", ":020000040000FA\r\n\r\n:04000000010203040\r\n", ":3: odd number of hex digits"},
        {"colon", "020000040000FA\n", ":1: missing ':'"},
        {"digits", ":0400000001020G04F1\n", ":1: character that is not a hex digit"},
        {"count", ":0500000001020304F1\n", ":1: byte count does not match"},
        {"overlap", ":0400000001020304F2\n:0400020001020304F0\n",
         ":2: data at 0x00000002 overlaps"},
        // Cut at a line end: every record is whole, the end record is missing.
        {"cut", ":0400000001020304F2\n:0400040001020304EE\n",
         ":2: no end-of-file record (:00000001FF): the file is cut short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string(c.name) + ".hex";
        testsupport::WriteFile(Path(name), c.text);
        const RunResult r = Imagepack("pack " + Path(name) + " -o " + Path("x.img"));
        // Bad input gives exit status 1, and no image file may be left behind.
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.output.find(Path(name) + c.message), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(Path("x.img")));
    }
}

// An image without data would have the updater erase a PLC and write nothing.
TEST_F(ImagepackTest, InputWithoutDataIsRefused) {
    // None of these inputs holds data; the reason appears in parentheses after the file name.
    const struct {
        const char* name;
        const char* text;
        const char* options;
        const char* reason;
    } cases[] = {
        {"end-only.hex", ":00000001FF\n", "", "no data record before its end"},
        {"address-only.hex", ":020000040000FA\n:00000001FF\n", "", "no data record before its end"},
        {"empty.hex", "", "", "the file is empty"},
        {"empty.bin", "", "--binary --address 0 ", "the file is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::WriteFile(Path(c.name), std::string(c.text));
        const RunResult r =
            Imagepack(std::string("pack ") + c.options + Path(c.name) + " -o " + Path("x.img"));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.output.find(Path(c.name) + ": holds no data (" + c.reason + ")"),
                  std::string::npos)
            << r.output;
        EXPECT_FALSE(fs::exists(Path("x.img")));
    }
}

TEST_F(ImagepackTest, BadArgumentsShowTheUsage) {
    const std::string hex = Path("ok.hex");
    testsupport::WriteFile(Path("ok.hex"), ":00000001FF\n");
    // ok.hex holds only an end record and would fail with status 1 as holding no data, so status 2
    // with usage for each set shows that the arguments are judged first.
    for (const std::string& args :
         {std::string(""), std::string("frobnicate"), "pack " + hex, "pack " + hex + " -o",
          "pack --binary " + hex + " -o " + Path("x.img"),
          "pack --binary " + hex + " --address 0xZZ -o " + Path("x.img"),
          "pack " + hex + " --seed -1 -o " + Path("x.img"), "info " + hex + " --cpu lpc9999",
          "unpack " + hex, std::string("info"), std::string("info a b"),
          "pack " + hex + " --bogus -o x"}) {
        SCOPED_TRACE(args);
        const RunResult r = Imagepack(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.output.find("usage:"), std::string::npos) << r.output;
    }
}

TEST_F(ImagepackTest, InfoShowsWhatTheUpdaterWouldFlash) {
    // 0x0000-0x103F and, after a gap, 0x2000-0x200F.
    const Bytes low = RandomBytes(0x1040, 2), high = RandomBytes(16, 3);
    testsupport::WriteFile(Path("low.bin"), low);
    testsupport::WriteFile(Path("high.bin"), high);
    ASSERT_EQ(testsupport::RunShell("srec_cat " + Path("low.bin") + " -binary " + Path("high.bin") +
                                    " -binary -offset 0x2000 -o " + Path("two.hex") + " -intel")
                  .status,
              0);
    ASSERT_EQ(Imagepack("pack " + Path("two.hex") + " -o " + Path("two.img")).status, 0);
    // With --cpu lpc2364 the layout ends at sector 10: sector 0 is full, sector 1 gets 4160 - 4096
    // = 64 bytes, and sector 2 the 16 at 0x2000, making 4176 bytes in 3 images.
    const RunResult r = Imagepack("info " + Path("two.img") + " --cpu lpc2364");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("0x00000000 - 0x0000103F  4160 bytes"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("0x00002000 - 0x0000200F  16 bytes"), std::string::npos);
    EXPECT_NE(r.output.find("(last sector 10)"), std::string::npos);
    EXPECT_NE(r.output.find("sector  0  0x00000000  4096 of 4096 bytes"), std::string::npos);
    EXPECT_NE(r.output.find("sector  1  0x00001000  64 of 4096 bytes"), std::string::npos);
    EXPECT_NE(r.output.find("total: 4176 bytes in 3 sector images"), std::string::npos);

    // A HEX file is no image file: info reports corruption and unpack refuses it, both with status
    // 1.
    const RunResult bad = Imagepack("info " + Path("two.hex"));
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.output.find("file corruption"), std::string::npos) << bad.output;
    const RunResult badUnpack = Imagepack("unpack " + Path("two.hex") + " -o " + Path("u.hex"));
    EXPECT_EQ(badUnpack.status, 1);
    EXPECT_NE(badUnpack.output.find("not a well-formed image file"), std::string::npos);
}

TEST_F(ImagepackTest, InfoWarnsAboutEveryCodeReadProtectionPattern) {
    struct Case {
        std::uint32_t word;
        const char* warning;  // empty: none
    };
    const Case cases[] = {
        {0x12345678u, "warning: code read protection CRP1 (0x12345678 at 0x000002FC)"},
        {0x87654321u, "warning: code read protection CRP2 (0x87654321 at 0x000002FC)"},
        {0x43218765u,
         "warning: code read protection CRP3 (0x43218765 at 0x000002FC): ISP and "
         "the debug port are gone for good: no later update is possible; the "
         "updater refuses this image unless allow_crp=yes"},
        {0x4E697370u, "warning: code read protection NO_ISP (0x4E697370 at 0x000002FC)"},
        {0x12345679u, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        // 0x400 bytes of 0x11, with the tested word stored little-endian at 0x2FC.
        std::vector<std::uint8_t> firmware(0x400, 0x11);
        for (int i = 0; i < 4; ++i) {
            firmware[0x2FC + i] = static_cast<std::uint8_t>(c.word >> (8 * i));
        }
        testsupport::WriteFile(Path("crp.bin"), firmware);
        ASSERT_EQ(
            Imagepack("pack --binary " + Path("crp.bin") + " --address 0 -o " + Path("crp.img"))
                .status,
            0);
        // info runs without --cpu here.
        const RunResult r = Imagepack("info " + Path("crp.img"));
        EXPECT_EQ(r.status, 0) << r.output;
        // An empty expected warning means no protection text at all; 0x12345679 is one above the
        // CRP1 word and gives none.
        EXPECT_EQ(r.output.find("code read protection") != std::string::npos, *c.warning != 0)
            << r.output;
        if (*c.warning != 0) {
            EXPECT_NE(r.output.find(c.warning), std::string::npos) << r.output;
        }
    }
}

}  // namespace
