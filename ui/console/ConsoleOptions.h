#pragma once
// Command line of flashupdate-cli.
#include <cstdint>
#include <string>
#include <vector>

struct ConsoleOptions {
    std::vector<int> ports;            // COM numbers; empty: the first listed port
    std::vector<std::string> devices;  // device paths used instead of the ports' devices
    int baud = 0;                      // 0: the configured speed
    int station = -1;                  // -1: the dialog's default
    int keepData = -1;                 // -1 default, 0 no, 1 yes
    int ispCommand = -1;               // -1 default, 0 off, 1 on
    bool reset = false;                // the "Reset" run instead of "Start"
    std::string readFile;              // --read: save the flash to this file
    bool hasRange = false;             // --range START:END given (END exclusive)
    std::uint32_t rangeStart = 0;
    std::uint32_t rangeEnd = 0;
    bool verifyOnly = false;        // compare the flash with the image, change nothing
    bool detect = false;            // print what the PLC and its chip say about themselves
    bool stayInBootloader = false;  // --detect leaves the PLC in its bootloader
    bool ifDifferent = false;       // an update writes only when the flash differs
    bool startAfter = false;        // an update starts the new firmware with G
    bool blankCheck = false;        // is the whole flash erased
    // The version the running firmware reports that leaves the PLC running,
    // unchanged; -1: none.
    int skipIfVersion = -1;
    int checkVersion = -1;      // ask the running firmware whether it runs this version
    std::string folder;         // program folder; empty: the executable's folder
    std::string image;          // fixed image: a name in the program folder or a path
    bool hasAddress = false;    // --address given: the image is a raw binary
    std::uint32_t address = 0;  // where a raw binary starts in the flash
    bool rawAsIs = false;       // write a raw binary that does not look like firmware
    std::string expectSha256;   // the only image allowed: its SHA-256, lower-case hex
    int maxSeconds = 0;         // 0: no limit
    int largeBlocks = -1;       // -1 as large_blocks= says, 1 --large-blocks, 0 --no-large-blocks
    int verify = -1;            // -1 as verify= says, 1 --verify, 0 --no-verify
    int ramFlasher = -1;        // -1 as ram_flasher= says, 1 --ram-flasher, 0 --no-ram-flasher
    int ramFlasherBaud = 0;     // --ram-flasher-baud; 0 as ram_flasher_baud= says
    std::string report;         // file the report rows are appended to
    bool listPorts = false;
    // Take a fresh hand-over flag file (the host program's port, speed and
    // image); without it the command line leaves the file alone.
    bool handover = false;
    bool noHandover = false;  // the default, said explicitly (several PLCs pass it)
    bool help = false;
    bool version = false;
    bool quiet = false;          // no progress, only the final message and errors
    bool verbose = false;        // the trace lines on standard error as well
    bool progressLines = false;  // the progress as machine-readable lines
    bool events = false;         // the run's events as JSON lines on standard output

    // More than one port or device: one updater process per PLC.
    bool SeveralTargets() const { return ports.size() + devices.size() > 1; }
    // --read, --verify-only, --detect, --blank-check or --check-version: no update.
    bool OtherOperation() const {
        return !readFile.empty() || verifyOnly || detect || blankCheck || checkVersion >= 0;
    }
};

// Parses argv; on a bad argument returns false with the reason in `error`.
bool ParseConsoleOptions(int argc, char** argv, ConsoleOptions& options, std::string& error);
const char* ConsoleUsage();
