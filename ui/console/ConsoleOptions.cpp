#include "ui/console/ConsoleOptions.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/LinkSpeeds.h"
#include "image/ImageApproval.h"

namespace {

bool ParseInt(const char* text, long low, long high, int& out) {
    if (text == nullptr || *text == '\0') return false;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < low || value > high) return false;
    out = static_cast<int>(value);
    return true;
}

// Decimal, or hex after 0x; no sign, no octal.
bool ParseAddress(const char* text, std::uint32_t& out) {
    if (text == nullptr || *text == '\0' || *text == '-' || *text == '+') return false;
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* digits = hex ? text + 2 : text;
    if (!std::isxdigit(static_cast<unsigned char>(*digits))) return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(digits, &end, hex ? 16 : 10);
    if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFull) return false;
    out = static_cast<std::uint32_t>(value);
    return true;
}

// START:END, each as --address takes it; END (exclusive) after START.
bool ParseRange(const char* text, ConsoleOptions& o) {
    const char* colon = text == nullptr ? nullptr : std::strchr(text, ':');
    if (colon == nullptr) return false;
    const std::string start(text, colon);
    if (!ParseAddress(start.c_str(), o.rangeStart) || !ParseAddress(colon + 1, o.rangeEnd))
        return false;
    return o.hasRange = o.rangeEnd > o.rangeStart;
}

bool ParseSwitch(const char* text, const char* on, const char* off, int& out) {
    if (text == nullptr) return false;
    if (std::strcmp(text, on) == 0)
        out = 1;
    else if (std::strcmp(text, off) == 0)
        out = 0;
    else
        return false;
    return true;
}

// The text without the spaces and tabs around it (a device pasted with a
// space before it is still the device).
std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// "a,b,c": every item non-empty once trimmed.
bool ParseTextList(const char* text, std::vector<std::string>& out) {
    if (text == nullptr || *text == '\0') return false;
    std::string item;
    for (const char* c = text;; ++c) {
        if (*c == ',' || *c == '\0') {
            item = Trimmed(item);
            if (item.empty()) return false;
            out.push_back(item);
            item.clear();
            if (*c == '\0') return true;
        } else {
            item += *c;
        }
    }
}

// "3,4,5": every item a number from low to high.
bool ParseIntList(const char* text, long low, long high, std::vector<int>& out) {
    std::vector<std::string> items;
    if (!ParseTextList(text, items)) return false;
    for (const auto& item : items) {
        int value = 0;
        if (!ParseInt(item.c_str(), low, high, value)) return false;
        out.push_back(value);
    }
    return true;
}

constexpr const char kBaudChoices[] =
    "one of the dialog's speeds 9600, 19200, 38400, 57600, 115200";

// The text of --help: what the program does, every option, the exit statuses.
constexpr const char kUsage[] =
    "usage: flashupdate-cli [options]\n"
    "Runs the updater's main dialog without a window: opens the port, presses\n"
    "Start (or Reset) and prints every message box and one progress bar for the\n"
    "whole run: the phase, the bytes written, the rate and the time left. On a\n"
    "terminal the bar is redrawn in place; in a log a line is printed when the\n"
    "phase changes or the bar passes a tenth. It ends at 100 % on success and\n"
    "says \"failed: PHASE\" where it stopped on a failure.\n"
    "Every option with a value takes it as --opt VALUE or --opt=VALUE; a short\n"
    "option as -x VALUE or -xVALUE; short flags group (-qv).\n"
    "  -p, --port N[,N...]     COM port number(s) to use (default: the first listed)\n"
    "  -d, --device PATH[,...] open this device instead of the port's own device; a\n"
    "                          network port is rfc2217://HOST:PORT or\n"
    "                          socket://HOST:PORT\n"
    "                          Several ports or devices update several PLCs at\n"
    "                          once, one updater process each, with a summary.\n"
    "  -l, --list-ports        print each port number with its device and description\n"
    "  -r, --report FILE       append one JSON line per PLC to FILE (see the manual)\n"
    "  -b, --baud B            speed: 9600, 19200, 38400, 57600 or 115200\n"
    "                          (default: bps of system_config.ini)\n"
    "  -s, --station N         PLC station address, 1..255 (default 1)\n"
    "      --keep-data yes|no  \"Keep program data\" (default yes)\n"
    "      --isp-command on|off  ask the PLC firmware to enter ISP first (default on)\n"
    "      --reset             run the reset sequence instead of an update\n"
    "Instead of an update (each enters the bootloader as an update does, writes\n"
    "nothing and takes one PLC):\n"
    "      --read FILE         save the flash to FILE (raw binary, from the range's\n"
    "                          start); the whole flash of the identified CPU unless\n"
    "      --range START:END   gives the bytes from START up to END, END not\n"
    "                          included; each decimal or 0x hex (0:0x1000 is the\n"
    "                          first 4 KB)\n"
    "      --verify-only       compare the flash with the image (--image, binfile=\n"
    "                          or chosen by model) as an update would write it;\n"
    "                          names the first differing address\n"
    "      --detect            print the PLC's model, firmware and hardware version,\n"
    "                          the part ID and CPU, the boot code version and the\n"
    "                          unique ID; a firmware that was running is restarted\n"
    "                          (G), and the output says where the PLC is left\n"
    "      --stay-in-bootloader  with --detect: leave the PLC in its bootloader\n"
    "      --blank-check       whether the whole flash is erased; else the first\n"
    "                          word in use, its address and sector\n"
    "      --check-version V   ask the running PLC firmware for its model and\n"
    "                          firmware version and never stop it (no bootloader):\n"
    "                          status 0 when it runs V, 3 when another version or\n"
    "                          none reported, 1 when it does not answer while\n"
    "                          running\n"
    "  -f, --folder DIR        program folder with system_config.ini, images and\n"
    "                          libraries (default: this program's folder)\n"
    "  -i, --image FILE        the image to write, for every PLC: a name in the\n"
    "                          program folder, or a path to an image file, an Intel\n"
    "                          HEX file (.hex, .ihex) or a raw binary (.bin)\n"
    "  -a, --address A         a raw binary's flash address, decimal or 0x hex\n"
    "                          (default 0); with it a file of any other name is a\n"
    "                          raw binary too\n"
    "      --raw-image-as-is   write a raw binary even when its first 32 bytes are no\n"
    "                          vector table for the PLC's CPU (checked by default)\n"
    "      --expect-sha256 HEX use only the image whose SHA-256 is HEX (64 hex\n"
    "                          digits, as sha256sum prints them); any other is\n"
    "                          refused before it is written, each time it is read\n"
    "      --max-seconds S     give up after S seconds (default: no limit)\n"
    "      --verify            compare the flash with the image after every copy\n"
    "                          (as verify=yes in system_config.ini)\n"
    "      --no-verify         do not compare, whatever system_config.ini says\n"
    "      --large-blocks      RAM loads of up to 16 KB and 4 KB copies on\n"
    "                          LPC1765/1768/1788: fewer waits for a reply, for\n"
    "                          links with latency (USB adapters); as\n"
    "                          large_blocks=yes. A network port uses them unless\n"
    "                          large_blocks=no\n"
    "      --no-large-blocks   512-byte loads and 1 KB copies, on a network port too\n"
    "                          (as large_blocks=no)\n"
    "      --ram-flasher       program through a flashing program loaded into the\n"
    "                          chip's RAM: compressed frames, only the sectors\n"
    "                          that differ, the whole flash checked by its hash\n"
    "                          (as ram_flasher=yes; see the manual)\n"
    "      --no-ram-flasher    the boot ROM's own commands, whatever the\n"
    "                          configuration says\n"
    "      --ram-flasher-baud B  the rate the flashing program tries: 115200 (the\n"
    "                          default), 230400, 460800 or 921600; a rate the\n"
    "                          chip or the line cannot carry falls back\n"
    "      --if-different      compare the flash with the image first (as\n"
    "                          --verify-only) and write only when it differs; a\n"
    "                          PLC that holds the image ends \"Unchanged\" (exit 0)\n"
    "                          and a firmware that was running is restarted\n"
    "      --skip-if-version V  ask the running PLC firmware for its model first; one\n"
    "                          that reports firmware version V is left running and\n"
    "                          ends \"Unchanged\" (exit 0): it is never stopped. A PLC\n"
    "                          that reports no version, or answers only once stopped,\n"
    "                          is updated as without this option\n"
    "      --start-after       once the image is written and verified, start the\n"
    "                          new firmware (G, as --detect restarts one) instead\n"
    "                          of asking for a power cycle; with --verify-only,\n"
    "                          restart the firmware the compare stopped\n"
    "      --handover          take the hand-over a host program left (quil2.bin.flg,\n"
    "                          at most 120 s old): its port, speed and image, each\n"
    "                          unless an option names its own; a port or device\n"
    "                          given must be the hand-over's, and the image must be\n"
    "                          the one the PLC's model takes. Without it the file\n"
    "                          is left alone\n"
    "      --no-handover       leave a hand-over flag file alone (the default)\n"
    "  -q, --quiet             no progress; only the message that ends the run and\n"
    "                          errors\n"
    "  -v, --verbose           the trace lines (see traceview) on standard error too\n"
    "      --progress-lines    the progress as lines for a program to read, one per\n"
    "                          change: progress state=running|done|failed|stopped\n"
    "                          phase=P percent=N done=BYTES total=BYTES rate=BYTES/S\n"
    "                          left=SECONDS seconds=SECONDS\n"
    "      --events            standard output carries only JSON, one object a line:\n"
    "                          the run's phases, progress and messages, and last\n"
    "                          its result (see the manual); with --quiet only the\n"
    "                          result; one PLC, not with --progress-lines\n"
    "  -V, --version           print the program's name and version\n"
    "  -h, --help              this text\n"
    "An image file is recognised by its content, Intel HEX by the name .hex or\n"
    ".ihex; other files are raw binaries when named .bin or given --address.\n"
    "HEX and binary are packed as imagepack packs them, into a temporary folder\n"
    "removed at exit. Before anything is sent the folder, the report file and a\n"
    "fixed image (--image, binfile=, a hand-over) are checked. Ctrl-C or SIGTERM\n"
    "stops the run within a second and prints where the PLC is left and what to\n"
    "do next. A port that cannot be opened is named with the system's reason.\n"
    "Exit status (with several PLCs: the worst of them, 2, then 4, then 3, then 1):\n"
    "  0  every PLC updated (\"Update Succeed...\"; \"Unchanged...\" with\n"
    "     --if-different or --skip-if-version), or the operation succeeded:\n"
    "     read and saved, verified equal, detected, blank, the version asked\n"
    "  1  failed, may succeed on retry (no answer, time-out, port not opened,\n"
    "     a PLC in its bootloader whose model cannot be read)\n"
    "  2  bad command line or configuration, a missing program folder, a\n"
    "     report file that cannot be written, a file of unknown kind\n"
    "  3  failed for good until something changes (no image for this model,\n"
    "     image file missing, corrupt, empty, too large or refused, bad HEX);\n"
    "     --verify-only found a difference, --blank-check found a word in use,\n"
    "     --read met the chip's code read protection, --check-version found\n"
    "     another version or none reported\n"
    "  4  interrupted (Ctrl-C, SIGTERM): see the printed text for the PLC's state\n";

}  // namespace

const char* ConsoleUsage() { return kUsage; }

namespace {

// One option: its long name, its short letter (0: none), what it takes
// (null: a flag without a value) and how its value is stored. A value
// option's `set` returns false for a value it refuses.
struct OptionRule {
    const char* name;
    char letter;
    const char* takes;
    bool (*set)(ConsoleOptions& o, const char* value);
};

bool SetText(std::string& field, const char* value) {
    if (value == nullptr || *value == '\0') return false;
    field = value;
    return true;
}

const OptionRule kOptions[] = {
    {"--help", 'h', nullptr, [](ConsoleOptions& o, const char*) { return o.help = true; }},
    {"--version", 'V', nullptr, [](ConsoleOptions& o, const char*) { return o.version = true; }},
    {"--quiet", 'q', nullptr, [](ConsoleOptions& o, const char*) { return o.quiet = true; }},
    {"--verbose", 'v', nullptr, [](ConsoleOptions& o, const char*) { return o.verbose = true; }},
    {"--progress-lines", 0, nullptr,
     [](ConsoleOptions& o, const char*) { return o.progressLines = true; }},
    {"--events", 0, nullptr, [](ConsoleOptions& o, const char*) { return o.events = true; }},
    {"--list-ports", 'l', nullptr,
     [](ConsoleOptions& o, const char*) { return o.listPorts = true; }},
    {"--verify", 0, nullptr, [](ConsoleOptions& o, const char*) { return (o.verify = 1) == 1; }},
    {"--no-verify", 0, nullptr, [](ConsoleOptions& o, const char*) { return (o.verify = 0) == 0; }},
    {"--large-blocks", 0, nullptr,
     [](ConsoleOptions& o, const char*) { return (o.largeBlocks = 1) == 1; }},
    {"--no-large-blocks", 0, nullptr,
     [](ConsoleOptions& o, const char*) { return (o.largeBlocks = 0) == 0; }},
    {"--ram-flasher", 0, nullptr,
     [](ConsoleOptions& o, const char*) { return (o.ramFlasher = 1) == 1; }},
    {"--no-ram-flasher", 0, nullptr,
     [](ConsoleOptions& o, const char*) { return (o.ramFlasher = 0) == 0; }},
    {"--ram-flasher-baud", 0, "115200, 230400, 460800 or 921600",
     [](ConsoleOptions& o, const char* v) {
         return ParseInt(v, 115200, 921600, o.ramFlasherBaud) &&
                (o.ramFlasherBaud == 115200 || o.ramFlasherBaud == 230400 ||
                 o.ramFlasherBaud == 460800 || o.ramFlasherBaud == 921600);
     }},
    {"--reset", 0, nullptr, [](ConsoleOptions& o, const char*) { return o.reset = true; }},
    {"--verify-only", 0, nullptr,
     [](ConsoleOptions& o, const char*) { return o.verifyOnly = true; }},
    {"--detect", 0, nullptr, [](ConsoleOptions& o, const char*) { return o.detect = true; }},
    {"--stay-in-bootloader", 0, nullptr,
     [](ConsoleOptions& o, const char*) { return o.stayInBootloader = true; }},
    {"--if-different", 0, nullptr,
     [](ConsoleOptions& o, const char*) { return o.ifDifferent = true; }},
    {"--start-after", 0, nullptr,
     [](ConsoleOptions& o, const char*) { return o.startAfter = true; }},
    {"--blank-check", 0, nullptr,
     [](ConsoleOptions& o, const char*) { return o.blankCheck = true; }},
    {"--read", 0, "a file name",
     [](ConsoleOptions& o, const char* v) { return SetText(o.readFile, v); }},
    {"--range", 0, "START:END, each decimal or 0x hex, END (not included) after START",
     [](ConsoleOptions& o, const char* v) { return ParseRange(v, o); }},
    {"--handover", 0, nullptr, [](ConsoleOptions& o, const char*) { return o.handover = true; }},
    {"--no-handover", 0, nullptr,
     [](ConsoleOptions& o, const char*) { return o.noHandover = true; }},
    {"--port", 'p', "port numbers from 0 to 299, separated by commas",
     [](ConsoleOptions& o, const char* v) { return ParseIntList(v, 0, 299, o.ports); }},
    {"--device", 'd', "device paths or network ports, separated by commas",
     [](ConsoleOptions& o, const char* v) { return ParseTextList(v, o.devices); }},
    {"--report", 'r', "a file name",
     [](ConsoleOptions& o, const char* v) { return SetText(o.report, v); }},
    {"--baud", 'b', kBaudChoices,
     [](ConsoleOptions& o, const char* v) {
         return ParseInt(v, 1, 4000000, o.baud) && IsLinkSpeed(o.baud);
     }},
    {"--station", 's', "a PLC station address from 1 to 255",
     [](ConsoleOptions& o, const char* v) { return ParseInt(v, 1, 255, o.station); }},
    {"--keep-data", 0, "yes or no",
     [](ConsoleOptions& o, const char* v) { return ParseSwitch(v, "yes", "no", o.keepData); }},
    {"--isp-command", 0, "on or off",
     [](ConsoleOptions& o, const char* v) { return ParseSwitch(v, "on", "off", o.ispCommand); }},
    {"--folder", 'f', "a folder",
     [](ConsoleOptions& o, const char* v) { return SetText(o.folder, v); }},
    {"--image", 'i', "an image, Intel HEX or binary file: a name in the program folder or a path",
     [](ConsoleOptions& o, const char* v) { return SetText(o.image, v); }},
    {"--address", 'a', "a flash address, decimal or 0x hex, from 0 to 0xFFFFFFFF",
     [](ConsoleOptions& o, const char* v) { return o.hasAddress = ParseAddress(v, o.address); }},
    {"--raw-image-as-is", 0, nullptr,
     [](ConsoleOptions& o, const char*) { return o.rawAsIs = true; }},
    {"--expect-sha256", 0, "64 hex digits, as sha256sum prints them",
     [](ConsoleOptions& o, const char* v) { return ParseSha256Hex(v, o.expectSha256); }},
    {"--skip-if-version", 0, "a firmware version from 0 to 65535",
     [](ConsoleOptions& o, const char* v) { return ParseInt(v, 0, 65535, o.skipIfVersion); }},
    {"--check-version", 0, "a firmware version from 0 to 65535",
     [](ConsoleOptions& o, const char* v) { return ParseInt(v, 0, 65535, o.checkVersion); }},
    {"--max-seconds", 0, "a whole number of seconds from 0 (no limit) to 1000000",
     [](ConsoleOptions& o, const char* v) { return ParseInt(v, 0, 1000000, o.maxSeconds); }},
};

const OptionRule* FindLong(const std::string& name) {
    for (const auto& rule : kOptions)
        if (name == rule.name) return &rule;
    return nullptr;
}

const OptionRule* FindShort(char letter) {
    for (const auto& rule : kOptions)
        if (letter != 0 && letter == rule.letter) return &rule;
    return nullptr;
}

// The operations exclude each other, and their companions need them.
bool CheckOperation(const ConsoleOptions& o, std::string& error) {
    const int operations = (o.reset ? 1 : 0) + (o.readFile.empty() ? 0 : 1) +
                           (o.verifyOnly ? 1 : 0) + (o.detect ? 1 : 0) + (o.blankCheck ? 1 : 0) +
                           (o.checkVersion >= 0 ? 1 : 0);
    if (operations > 1)
        error =
            "--reset, --read, --verify-only, --detect, --blank-check and --check-version exclude "
            "each other";
    else if (o.hasRange && o.readFile.empty())
        error = "--range goes with --read";
    else if (o.stayInBootloader && !o.detect)
        error = "--stay-in-bootloader goes with --detect";
    else if (o.ifDifferent && (o.reset || o.OtherOperation()))
        error = "--if-different goes with an update";
    else if (o.skipIfVersion >= 0 && (o.reset || o.OtherOperation()))
        error = "--skip-if-version goes with an update";
    else if ((o.skipIfVersion >= 0 || o.checkVersion >= 0) && o.ispCommand == 0)
        error =
            "--skip-if-version and --check-version ask the running firmware: not with "
            "--isp-command off";
    else if (o.startAfter && (o.reset || (o.OtherOperation() && !o.verifyOnly)))
        error = "--start-after goes with an update or --verify-only";
    else if (o.OtherOperation() && o.SeveralTargets())
        error =
            "--read, --verify-only, --detect, --blank-check and --check-version take one PLC "
            "(one port or device)";
    else if (!o.image.empty() && (!o.readFile.empty() || o.detect || o.blankCheck))
        error = "--image goes with an update or --verify-only";
    else if (!o.expectSha256.empty() &&
             (o.reset || !o.readFile.empty() || o.detect || o.blankCheck))
        error = "--expect-sha256 goes with an update or --verify-only";
    else if (o.handover && o.noHandover)
        error = "--handover and --no-handover exclude each other";
    else if (o.handover && (o.reset || o.OtherOperation()))
        error = "--handover goes with an update";
    else if (o.handover && o.SeveralTargets())
        error = "--handover takes one PLC: a hand-over names one port";
    else if (o.events && o.SeveralTargets())
        error = "--events takes one PLC: run one flashupdate-cli --events per port";
    else if (o.events && o.progressLines)
        error = "--events and --progress-lines exclude each other: both are standard output";
    return error.empty();
}

}  // namespace

// --name, --name value, --name=value; -x, -x value, -xvalue; flags may be
// grouped (-qv). `shown` is the option as typed, for the refusal.
bool ParseConsoleOptions(int argc, char** argv, ConsoleOptions& o, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const OptionRule* rule = nullptr;
        std::string shown;
        const char* value = nullptr;
        std::string inlineValue;
        bool hasInline = false;
        if (arg.rfind("--", 0) == 0) {
            const auto equals = arg.find('=');
            shown = arg.substr(0, equals);
            rule = FindLong(shown);
            if (equals != std::string::npos) {
                hasInline = true;
                inlineValue = arg.substr(equals + 1);
            }
        } else if (arg.size() >= 2 && arg[0] == '-') {
            // Leading flags of a group are set here; the last letter is handled below.
            std::size_t at = 1;
            while (at + 1 < arg.size()) {
                const OptionRule* flag = FindShort(arg[at]);
                if (flag == nullptr || flag->takes != nullptr) break;
                flag->set(o, nullptr);
                ++at;
            }
            shown = std::string("-") + arg[at];
            rule = FindShort(arg[at]);
            if (at + 1 < arg.size()) {
                hasInline = true;
                inlineValue = arg.substr(at + 1);
            }
        }
        if (rule == nullptr) {
            error = (shown.empty() ? "unexpected argument: " : "unknown option: ") + arg;
            return false;
        }
        if (rule->takes == nullptr) {
            if (hasInline) {
                error = shown + " takes no value: " + arg;
                return false;
            }
            rule->set(o, nullptr);
            continue;
        }
        if (hasInline)
            value = inlineValue.c_str();
        else if (i + 1 < argc)
            value = argv[++i];
        if (value == nullptr) {
            error = shown + " needs a value: " + rule->takes;
            return false;
        }
        if (!rule->set(o, value)) {
            error = shown + " " + value + " is refused: it takes " + rule->takes;
            return false;
        }
    }
    if (!o.ports.empty() && !o.devices.empty() && o.SeveralTargets()) {
        error = "give several PLCs either as ports or as devices, not both";
        return false;
    }
    return CheckOperation(o, error);
}
