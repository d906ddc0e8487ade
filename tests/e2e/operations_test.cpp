// The console's operations besides the update, against plcsim holding old
// firmware: --read gives back the whole flash, --verify-only tells a freshly
// written chip from one with a changed byte and writes nothing, --detect
// prints what plcsim was told to be and restarts or leaves the PLC as it
// says, --blank-check finds the first word in use; and the report row of an
// update records the unit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/Scratch.h"
#include "tests/e2e/UpdateEndToEnd.h"

namespace {

using namespace e2e;
using Bytes = std::vector<std::uint8_t>;

class OperationsEndToEnd : public UpdateEndToEnd {
  protected:
    // plcsim for `cpu` whose flash holds `flash` (the rest erased), started
    // in its bootloader. (Without --verbose: the log of a whole update would
    // fill the pipe the test reads only at the end, and stall the simulator.)
    std::string StartSimWith(const std::string& cpu, const Bytes& flash,
                             std::vector<std::string> options = {}, bool fieldLine = true) {
        testsupport::WriteFile(ws->folder + "load.bin", flash);
        // In its bootloader already (a shortcut): the field matrix walks each operation's way in.
        options.insert(options.end(),
                       {"--cpu", cpu, "--load", ws->folder + "load.bin", "--start", "bootloader"});
        return fieldLine ? StartSim(options) : StartSimUnpaced(options);
    }

    // flashupdate-cli on a PLC that is in its bootloader already.
    std::unique_ptr<Process> Run(const std::string& pty, std::vector<std::string> options) {
        options.insert(options.begin(), {"--isp-command", "off"});
        return StartCli(pty, options);
    }

    // Ends the simulator; its whole flash.
    Bytes StopSim() {
        sim->Signal(SIGTERM);
        EXPECT_EQ(sim->Wait(60s), 0) << sim->Output();
        return testsupport::ReadBytes(ws->folder + "dump.bin");
    }

    // `part` over erased flash of the CPU's size.
    static Bytes OverErased(const std::string& cpu, const Bytes& part) {
        Bytes flash(cpu == "LPC2364" ? 128 * 1024 : 512 * 1024, 0xFF);
        std::copy(part.begin(), part.end(), flash.begin());
        return flash;
    }
};

// An update, then --read of the whole flash and --verify-only, on the same
// chip; then the same chip with one byte changed. The lowest bytes, which
// the boot ROM maps its vectors over (256 judged by no compare on the
// Cortex-M parts, 64 on the ARM7), are left out; the changed byte is the
// first one judged, and one in the middle of the code.
TEST_F(OperationsEndToEnd, ReadGivesTheFlashAndVerifyOnlyFindsAChangedByte) {
    struct Case {
        const char* cpu;
        std::uint32_t low;  // first byte compared
        std::uint32_t changed;
    };
    for (const Case& c : {Case{"LPC1768", 0x100, 0x100}, Case{"LPC2364", 0x40, 0x5123}}) {
        SCOPED_TRACE(c.cpu);
        ws.reset();
        ws = std::make_unique<Workspace>(std::string("ReadVerify") + c.cpu);
        ASSERT_TRUE(ws->PackImage(MakeFirmware(c.cpu, 70000, 41)));
        const Bytes old = ExpectedFlash(c.cpu, MakeFirmware(c.cpu, 96 * 1024, 99));
        // Unpaced (a shortcut): reading the whole flash twice at the line rate
        // takes minutes; the field matrix reads on the field's line.
        std::string pty = StartSimWith(c.cpu, old, {}, false);
        ASSERT_FALSE(pty.empty());
        auto update = Run(pty, {"--image", "fw.img"});
        ASSERT_EQ(update->Wait(300s), 0) << update->Output();

        const std::string readFile = ws->folder + "read.bin";
        auto read = Run(pty, {"--read", readFile});
        EXPECT_EQ(read->Wait(300s), 0) << read->Output();
        auto verify = Run(pty, {"--verify-only", "--image", "fw.img"});
        EXPECT_EQ(verify->Wait(300s), 0) << verify->Output();
        char succeed[200];
        std::snprintf(succeed, sizeof succeed,
                      "[OK] Verify Succeed: the flash 0x%08X-0x0001116F (%u bytes) equals what an "
                      "update with fw.img writes; 0x00000000-0x%08X is not compared",
                      c.low, 70000 - c.low, c.low - 1);
        EXPECT_NE(verify->Output().find(succeed), std::string::npos) << verify->Output();
        const Bytes written = StopSim();
        // What the updater wrote, checked against the image on its own...
        EXPECT_EQ(written, OverErased(c.cpu, ExpectedFlash(c.cpu, ws->firmware)));
        // ...and what --read saved is the whole flash, byte for byte.
        EXPECT_EQ(testsupport::ReadBytes(readFile), written);

        // The same chip with one byte changed.
        Bytes changed = written;
        changed[c.changed] ^= 0x01;
        pty = StartSimWith(c.cpu, changed, {}, false);
        ASSERT_FALSE(pty.empty());
        verify = Run(pty, {"--verify-only", "--image", "fw.img"});
        EXPECT_EQ(verify->Wait(300s), 3) << verify->Output();
        char where[64];
        std::snprintf(where, sizeof where, "at 0x%08X (chip 0x%02X, image 0x%02X)", c.changed,
                      changed[c.changed], written[c.changed]);
        EXPECT_NE(verify->Output().find(std::string("[ERR] Verify failed: the flash differs from "
                                                    "the image fw.img ") +
                                        where),
                  std::string::npos)
            << verify->Output();
        EXPECT_EQ(StopSim(), changed) << "verify-only changed the flash";
    }
}

TEST_F(OperationsEndToEnd, ReadOfARangeAndOfAReadProtectedChip) {
    Bytes flash = ExpectedFlash("LPC1768", MakeFirmware("LPC1768", 8192, 42));
    std::string pty = StartSimWith("LPC1768", flash);
    ASSERT_FALSE(pty.empty());
    const std::string part = ws->folder + "part.bin";
    // Not on word boundaries: the bytes asked for, no more.
    auto read = Run(pty, {"--read", part, "--range", "0x102:4099"});
    EXPECT_EQ(read->Wait(120s), 0) << read->Output();
    EXPECT_EQ(testsupport::ReadBytes(part), Bytes(flash.begin() + 0x102, flash.begin() + 4099));
    auto beyond = Run(pty, {"--read", part, "--range", "0:0x80004"});
    EXPECT_EQ(beyond->Wait(120s), 3) << beyond->Output();
    EXPECT_NE(beyond->Output().find("Read refused: --range ends at 0x00080004, but the LPC1768 has "
                                    "524288 bytes of flash"),
              std::string::npos)
        << beyond->Output();
    StopSim();

    // CRP1 at 0x2FC: the boot ROM refuses every read; no file is left behind.
    flash[0x2FC] = 0x78, flash[0x2FD] = 0x56, flash[0x2FE] = 0x34, flash[0x2FF] = 0x12;
    pty = StartSimWith("LPC1768", flash);
    ASSERT_FALSE(pty.empty());
    const std::string none = ws->folder + "none.bin";
    read = Run(pty, {"--read", none});
    EXPECT_EQ(read->Wait(120s), 3) << read->Output();
    EXPECT_NE(read->Output().find("[ERR] Read refused: the chip's code read protection is on"),
              std::string::npos)
        << read->Output();
    EXPECT_FALSE(std::filesystem::exists(none));
    StopSim();
}

// A PLC running its firmware: --detect prints what plcsim was given and
// restarts the firmware (the next --detect finds it answering again); with
// --stay-in-bootloader it stays, and the next --detect finds a bootloader.
TEST_F(OperationsEndToEnd, DetectPrintsWhatTheChipSaysAndRestartsOrStays) {
    const Bytes flash = ExpectedFlash("LPC1768", MakeFirmware("LPC1768", 4096, 43));
    testsupport::WriteFile(ws->folder + "load.bin", flash);
    // The model name ends in a terminal's clear-line sequence: printed escaped.
    const std::string pty =
        StartSim({"--load", ws->folder + "load.bin", "--model-name", "ZAN-TEST\x1b[K",
                  "--fw-version", "515", "--hw-version", "7", "--boot-version", "9.3",
                  "--unique-id", "0x11223344,5,0xA0B0C0D0,4294967295", "--verbose"});
    ASSERT_FALSE(pty.empty());
    const std::string report = ws->folder + "report.jsonl";
    auto detect = StartCli(pty, {"--detect", "--report", report});
    EXPECT_EQ(detect->Wait(300s), 0) << detect->Output();
    const std::uint32_t reset = 0x00000101u + 4u;  // MakeFirmware's reset vector
    char go[32];
    std::snprintf(go, sizeof go, "G %u T", reset & ~1u);
    for (const std::string& line :
         {std::string("model: ZAN-TEST\\x1b[K\n"), std::string("firmware version: 515\n"),
          std::string("hardware version: 7\n"), std::string("part ID: 0x26013F37 (LPC1768)\n"),
          std::string("boot code version: 9.3\n"),
          std::string("unique ID: 11223344-00000005-A0B0C0D0-FFFFFFFF\n"),
          std::string("vector checksum: valid (the boot ROM starts it)\n"),
          "left in: its firmware, restarted with " + std::string(go) + "\n"})
        EXPECT_NE(detect->Output().find(line), std::string::npos) << line << detect->Output();
    ASSERT_TRUE(sim->WaitFor("plcsim: go: the firmware runs", 30s)) << sim->Output();
    const std::string row = FirstLine(report);
    EXPECT_NE(row.find("\"operation\":\"detect\",\"part_id\":\"0x26013F37\",\"boot_code\":\"9.3\","
                       "\"unique_id\":\"11223344-00000005-A0B0C0D0-FFFFFFFF\""),
              std::string::npos)
        << row;

    detect = StartCli(pty, {"--detect", "--stay-in-bootloader"});
    EXPECT_EQ(detect->Wait(300s), 0) << detect->Output();
    EXPECT_NE(detect->Output().find("model: ZAN-TEST\\x1b[K\n"), std::string::npos)
        << detect->Output();
    EXPECT_NE(detect->Output().find("left in: its bootloader (--stay-in-bootloader)\n"),
              std::string::npos)
        << detect->Output();

    detect = StartCli(pty, {"--detect"});
    EXPECT_EQ(detect->Wait(300s), 0) << detect->Output();
    EXPECT_NE(detect->Output().find("model: not read\n"), std::string::npos) << detect->Output();
    EXPECT_NE(detect->Output().find("left in: its bootloader, where it was found"),
              std::string::npos)
        << detect->Output();
    EXPECT_EQ(StopSim(), OverErased("LPC1768", flash));
    EXPECT_EQ(Count(sim->Output(), "plcsim: go: the firmware runs"), 1) << sim->Output();
}

TEST_F(OperationsEndToEnd, BlankCheckSaysBlankOrNamesTheFirstWordInUse) {
    struct Case {
        const char* cpu;
        std::uint32_t inUse;  // address of the first byte written; 0xFFFFFFFF: none
        int status;
        const char* says;
    };
    const Case cases[] = {
        {"LPC1768", 0xFFFFFFFF, 0,
         "[OK] Blank Check Succeed: the whole flash of the LPC1768 is blank (sectors 0-29, 524288 "
         "bytes)."},
        {"LPC2364", 0xFFFFFFFF, 0,
         "[OK] Blank Check Succeed: the whole flash of the LPC2364 is blank (sectors 0-10, 131072 "
         "bytes)."},
        {"LPC1768", 0x9002, 3,
         "[ERR] Not blank: the flash holds 0xFFA5FFFF at 0x00009000 (sector 9 of 0-29)"},
        {"LPC2364", 0x1FFFC, 3,
         "[ERR] Not blank: the flash holds 0xFFFFFFA5 at 0x0001FFFC (sector 10 of 0-10)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        Bytes flash(c.inUse == 0xFFFFFFFF ? 0 : c.inUse + 1, 0xFF);
        if (!flash.empty()) flash.back() = 0xA5;
        const std::string pty = StartSimWith(c.cpu, flash);
        ASSERT_FALSE(pty.empty());
        auto check = Run(pty, {"--blank-check"});
        EXPECT_EQ(check->Wait(120s), c.status) << check->Output();
        EXPECT_NE(check->Output().find(c.says), std::string::npos) << check->Output();
        StopSim();
    }
}

// The record of one unit: an update with --verify and a RESEND on the way.
// The written bytes' SHA-256 is checked with sha256sum, the row with
// Python's JSON reader.
TEST_F(OperationsEndToEnd, ReportRowRecordsTheUnit) {
    ASSERT_TRUE(ws->PackImage(MakeFirmware("LPC1768", 50000, 44)));
    const std::string pty =
        StartSimWith("LPC1768", ExpectedFlash("LPC1768", MakeFirmware("LPC1768", 96 * 1024, 99)),
                     {"--resend-at", "3", "--unique-id", "1,2,3,4"});
    ASSERT_FALSE(pty.empty());
    const std::string report = ws->folder + "report.jsonl";
    auto update = Run(pty, {"--image", "fw.img", "--verify", "--report", report});
    EXPECT_EQ(update->Wait(300s), 0) << update->Output();
    ExpectFlashed("LPC1768");

    testsupport::WriteFile(ws->folder + "written.bin", ExpectedFlash("LPC1768", ws->firmware));
    const auto sum = testsupport::RunShell("sha256sum " + ws->folder + "written.bin");
    ASSERT_EQ(sum.status, 0);
    const std::string sha256 = sum.output.substr(0, 64);
    const auto fields = testsupport::RunShell(
        "python3 -c 'import json,sys; r=json.loads(open(sys.argv[1]).readline()); "
        "print(r[\"operation\"], r[\"part_id\"], r[\"boot_code\"], r[\"unique_id\"], "
        "r[\"written_bytes\"], r[\"written_sha256\"], r[\"resends\"], r[\"verify\"], "
        "r[\"verified\"], r[\"result\"])' " +
        report);
    ASSERT_EQ(fields.status, 0) << fields.output;
    EXPECT_EQ(fields.output, "update 0x26013F37 4.1 00000001-00000002-00000003-00000004 50000 " +
                                 sha256 + " 1 passed True success\n");
}

}  // namespace
