// flashupdate-cli's command line: long and short options, values given
// apart or with '=', grouped flags, and the refusals of bad values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/console/ConsoleOptions.h"

namespace {

struct Parsed {
    bool ok = false;
    ConsoleOptions options;
    std::string error;
};

Parsed Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "flashupdate-cli");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    Parsed p;
    p.ok = ParseConsoleOptions(static_cast<int>(argv.size()), argv.data(), p.options, p.error);
    return p;
}

TEST(ConsoleOptions, AcceptedFormsSetTheirField) {
    const struct {
        std::vector<std::string> args;
        bool (*holds)(const ConsoleOptions&);
    } cases[] = {
        {{"--port", "33"}, [](const ConsoleOptions& o) { return o.ports == std::vector<int>{33}; }},
        {{"--port=33,34"},
         [](const ConsoleOptions& o) {
             return o.ports == std::vector<int>{33, 34};
         }},
        {{"-p", "7"}, [](const ConsoleOptions& o) { return o.ports == std::vector<int>{7}; }},
        {{"-p7"}, [](const ConsoleOptions& o) { return o.ports == std::vector<int>{7}; }},
        {{"-d", "/dev/ttyUSB0"},
         [](const ConsoleOptions& o) {
             return o.devices == std::vector<std::string>{"/dev/ttyUSB0"};
         }},
        {{"--device=/dev/a,/dev/b"},
         [](const ConsoleOptions& o) { return o.devices.size() == 2 && o.SeveralTargets(); }},
        // Spaces around a device (a pasted URL) are not part of it.
        {{"--device", " rfc2217://host:2001 , /dev/b\t"},
         [](const ConsoleOptions& o) {
             return o.devices == std::vector<std::string>{"rfc2217://host:2001", "/dev/b"};
         }},
        {{"-b", "115200"}, [](const ConsoleOptions& o) { return o.baud == 115200; }},
        {{"--baud=19200"}, [](const ConsoleOptions& o) { return o.baud == 19200; }},
        {{"-s3"}, [](const ConsoleOptions& o) { return o.station == 3; }},
        {{"-r", "day.jsonl"}, [](const ConsoleOptions& o) { return o.report == "day.jsonl"; }},
        {{"-f", "/opt/fu"}, [](const ConsoleOptions& o) { return o.folder == "/opt/fu"; }},
        // A value may itself hold '=': only the first one splits.
        {{"--image=a=b.hex"}, [](const ConsoleOptions& o) { return o.image == "a=b.hex"; }},
        {{"-i", "fw.hex"}, [](const ConsoleOptions& o) { return o.image == "fw.hex"; }},
        {{"--address", "0x2000"},
         [](const ConsoleOptions& o) { return o.hasAddress && o.address == 0x2000u; }},
        {{"-a", "8192"},
         [](const ConsoleOptions& o) { return o.hasAddress && o.address == 8192u; }},
        {{"--address=0"}, [](const ConsoleOptions& o) { return o.hasAddress && o.address == 0u; }},
        {{"-a0xFFFFFFFF"}, [](const ConsoleOptions& o) { return o.address == 0xFFFFFFFFu; }},
        {{"--keep-data=no"}, [](const ConsoleOptions& o) { return o.keepData == 0; }},
        {{"--isp-command", "off"}, [](const ConsoleOptions& o) { return o.ispCommand == 0; }},
        {{"--max-seconds=90"}, [](const ConsoleOptions& o) { return o.maxSeconds == 90; }},
        {{"-V"}, [](const ConsoleOptions& o) { return o.version; }},
        {{"--version"}, [](const ConsoleOptions& o) { return o.version; }},
        {{"-q"}, [](const ConsoleOptions& o) { return o.quiet && !o.verbose; }},
        {{"--verbose"}, [](const ConsoleOptions& o) { return o.verbose && !o.quiet; }},
        {{"-qv"}, [](const ConsoleOptions& o) { return o.quiet && o.verbose; }},
        // Grouped flags, the last letter taking a value.
        {{"-qp", "5"},
         [](const ConsoleOptions& o) { return o.quiet && o.ports == std::vector<int>{5}; }},
        {{"-vb9600"}, [](const ConsoleOptions& o) { return o.verbose && o.baud == 9600; }},
        {{"-l"}, [](const ConsoleOptions& o) { return o.listPorts; }},
        {{"-h"}, [](const ConsoleOptions& o) { return o.help; }},
        {{"--verify", "--no-verify"}, [](const ConsoleOptions& o) { return o.verify == 0; }},
        {{"--large-blocks", "--reset", "--no-handover"},
         [](const ConsoleOptions& o) { return o.largeBlocks == 1 && o.reset && o.noHandover; }},
        {{"--no-large-blocks"}, [](const ConsoleOptions& o) { return o.largeBlocks == 0; }},
        {{"--verify"}, [](const ConsoleOptions& o) { return o.largeBlocks == -1; }},
        {{"--read", "f.bin", "--range", "0x2FC:0x300"},
         [](const ConsoleOptions& o) {
             return o.readFile == "f.bin" && o.hasRange && o.rangeStart == 0x2FC &&
                    o.rangeEnd == 0x300;
         }},
        {{"--read=f.bin", "--range=0:4096"},
         [](const ConsoleOptions& o) { return o.rangeStart == 0 && o.rangeEnd == 4096; }},
        {{"--detect", "--stay-in-bootloader"},
         [](const ConsoleOptions& o) { return o.detect && o.stayInBootloader; }},
        {{"--verify-only", "-i", "fw.img"},
         [](const ConsoleOptions& o) { return o.verifyOnly && o.image == "fw.img"; }},
        {{"--blank-check"}, [](const ConsoleOptions& o) { return o.blankCheck; }},
        {{"--skip-if-version", "0", "--if-different"},
         [](const ConsoleOptions& o) { return o.skipIfVersion == 0 && o.ifDifferent; }},
        {{"--check-version=65535"},
         [](const ConsoleOptions& o) { return o.checkVersion == 65535; }},
        {{"--events", "-q"}, [](const ConsoleOptions& o) { return o.events && o.quiet; }},
        // As sha256sum prints it, or in capitals: kept in lower case.
        {{"--expect-sha256", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852b855"},
         [](const ConsoleOptions& o) {
             return o.expectSha256 ==
                    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
         }},
    };
    for (const auto& c : cases) {
        const Parsed p = Parse(c.args);
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        EXPECT_TRUE(p.ok) << shown << p.error;
        EXPECT_TRUE(c.holds(p.options)) << shown;
    }
}

TEST(ConsoleOptions, RefusalsNameTheOptionAsTypedAndWhatItTakes) {
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--baud", "250000"}, "--baud 250000 is refused: it takes one of the dialog's speeds"},
        {{"--baud=250000"}, "--baud 250000 is refused"},
        {{"-b", "fast"}, "-b fast is refused"},
        {{"-b"}, "-b needs a value"},
        {{"--port"}, "--port needs a value"},
        {{"--port="}, "--port  is refused: it takes port numbers"},
        {{"-p", "33,,34"}, "-p 33,,34 is refused"},
        {{"--station=0"}, "--station 0 is refused: it takes a PLC station address from 1 to 255"},
        {{"--address", "0x"}, "--address 0x is refused"},
        {{"--address", "-1"}, "--address -1 is refused"},
        {{"-a", "0x100000000"}, "-a 0x100000000 is refused"},
        {{"--address", "12ab"}, "--address 12ab is refused"},
        {{"--address", " 5"}, "--address  5 is refused"},
        {{"--keep-data", "maybe"}, "--keep-data maybe is refused: it takes yes or no"},
        {{"--verify=yes"}, "--verify takes no value"},
        {{"-V5"}, "unknown option: -V5"},
        {{"-x"}, "unknown option: -x"},
        {{"-qx"}, "unknown option: -qx"},
        {{"--colour"}, "unknown option: --colour"},
        {{"--port33"}, "unknown option: --port33"},
        {{"fw.hex"}, "unexpected argument: fw.hex"},
        {{"--port", "1,2", "--device", "/dev/a"}, "either as ports or as devices"},
        {{"--read", "f.bin", "--range", "0x100:0x100"}, "--range 0x100:0x100 is refused: it takes"},
        {{"--read", "f.bin", "--range", "16"}, "--range 16 is refused"},
        {{"--read", "f.bin", "--range", "0:0x100000000"}, "--range 0:0x100000000 is refused"},
        {{"--range", "0:16"}, "--range goes with --read"},
        {{"--stay-in-bootloader"}, "--stay-in-bootloader goes with --detect"},
        {{"--detect", "--blank-check"}, "exclude each other"},
        {{"--reset", "--verify-only"}, "exclude each other"},
        {{"--detect", "-p", "3,4"}, "take one PLC"},
        {{"--read", "f.bin", "-i", "fw.img"}, "--image goes with an update or --verify-only"},
        {{"--events", "--progress-lines"}, "exclude each other: both are standard output"},
        {{"--events", "-d", "/dev/a,/dev/b"}, "--events takes one PLC"},
        {{"--expect-sha256", std::string(63, 'a')}, "it takes 64 hex digits"},
        {{"--expect-sha256", std::string(63, 'a') + "g"}, "it takes 64 hex digits"},
        {{"--expect-sha256", std::string(64, 'a') + " "}, "it takes 64 hex digits"},
        {{"--detect", "--expect-sha256", std::string(64, 'a')},
         "--expect-sha256 goes with an update or --verify-only"},
        {{"--skip-if-version", "65536"},
         "--skip-if-version 65536 is refused: it takes a firmware version from 0 to 65535"},
        {{"--check-version", "-1"}, "--check-version -1 is refused"},
        {{"--check-version", "5", "--detect"}, "exclude each other"},
        {{"--check-version", "5", "-p", "3,4"}, "take one PLC"},
        {{"--skip-if-version", "5", "--verify-only"}, "--skip-if-version goes with an update"},
        {{"--skip-if-version", "5", "--reset"}, "--skip-if-version goes with an update"},
        {{"--check-version", "5", "--isp-command", "off"}, "not with --isp-command off"},
    };
    for (const auto& c : cases) {
        const Parsed p = Parse(c.args);
        EXPECT_FALSE(p.ok) << c.error;
        EXPECT_NE(p.error.find(c.error), std::string::npos) << "got: " << p.error;
    }
}

}  // namespace
