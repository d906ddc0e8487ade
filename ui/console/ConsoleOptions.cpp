#include "ui/console/ConsoleOptions.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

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

// "a,b,c": every item non-empty.
bool ParseTextList(const char* text, std::vector<std::string>& out) {
    if (text == nullptr || *text == '\0') return false;
    std::string item;
    for (const char* c = text;; ++c) {
        if (*c == ',' || *c == '\0') {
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

// The speeds of the dialog's "BPS" list: the port is opened at one of them.
constexpr int kDialogSpeeds[] = {9600, 19200, 38400, 57600, 115200};
constexpr const char kBaudChoices[] =
    "one of the dialog's speeds 9600, 19200, 38400, 57600, 115200";

bool IsDialogSpeed(int baud) {
    for (const int speed : kDialogSpeeds)
        if (speed == baud) return true;
    return false;
}

}  // namespace

const std::vector<int>& DialogSpeeds() {
    static const std::vector<int> speeds(std::begin(kDialogSpeeds), std::end(kDialogSpeeds));
    return speeds;
}

const char* ConsoleUsage() {
    return "usage: flashupdate-cli [options]\n"
           "Runs the updater's main dialog without a window: opens the port, presses\n"
           "Start (or Reset) and prints every message box and the progress.\n"
           "  --port N[,N...]      COM port number(s) to use (default: the first listed)\n"
           "  --device PATH[,...]  open this device instead of the port's own device; a\n"
           "                       network port is rfc2217://HOST:PORT or socket://HOST:PORT\n"
           "                       Several ports or devices update several PLCs at once,\n"
           "                       one updater process each, with a summary at the end.\n"
           "  --list-ports         print each port number with its device and description\n"
           "  --report FILE        append one JSON line per PLC to FILE (see the manual)\n"
           "  --baud B             speed: 9600, 19200, 38400, 57600 or 115200\n"
           "                       (default: bps of system_config.ini)\n"
           "  --station N          PLC station address, 1..255 (default 1)\n"
           "  --keep-data yes|no   \"Keep program data\" (default yes)\n"
           "  --isp-command on|off ask the PLC firmware to enter ISP first (default on)\n"
           "  --reset              run the reset sequence instead of an update\n"
           "  --folder DIR         program folder with system_config.ini, images and\n"
           "                       libraries (default: this program's folder)\n"
           "  --image NAME         fixed image file in the program folder\n"
           "  --max-seconds S      give up after S seconds (default: no limit)\n"
           "  --verify             compare the flash with the image after every copy\n"
           "                       (as verify=yes in system_config.ini)\n"
           "  --no-verify          do not compare, whatever system_config.ini says\n"
           "  --large-blocks       4 KB RAM loads and copies on LPC1765/1768/1788: fewer\n"
           "                       waits for a reply, for links with latency (network\n"
           "                       ports, USB adapters); as large_blocks=yes\n"
           "  --no-handover        ignore a hand-over flag file (several PLCs always do)\n"
           "  --help               this text\n"
           "Before anything is sent the folder, the report file and a fixed image\n"
           "(--image, binfile=, a hand-over) are checked. Ctrl-C or SIGTERM stops the run\n"
           "within a second and prints where the PLC is left and what to do next.\n"
           "Exit status (with several PLCs: the worst of them, 2, then 4, then 3, then 1):\n"
           "  0  every PLC updated (\"Update Succeed...\")\n"
           "  1  failed, may succeed on retry (no answer, time-out, port not opened,\n"
           "     a PLC in its bootloader whose model cannot be read)\n"
           "  2  bad command line or configuration, a missing program folder, a\n"
           "     report file that cannot be written\n"
           "  3  failed for good until something changes (no image for this model,\n"
           "     image file missing, corrupt, empty, too large or refused)\n"
           "  4  interrupted (Ctrl-C, SIGTERM): see the printed text for the PLC's state\n";
}

bool ParseConsoleOptions(int argc, char** argv, ConsoleOptions& o, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = true;
        bool takesValue = true;
        const char* allowed = "";  // what the option takes, for the refusal
        if (arg == "--help" || arg == "-h") {
            o.help = true;
            takesValue = false;
        } else if (arg == "--verify") {
            o.verify = 1;
            takesValue = false;
        } else if (arg == "--no-verify") {
            o.verify = 0;
            takesValue = false;
        } else if (arg == "--large-blocks") {
            o.largeBlocks = true;
            takesValue = false;
        } else if (arg == "--reset") {
            o.reset = true;
            takesValue = false;
        } else if (arg == "--no-handover") {
            o.noHandover = true;
            takesValue = false;
        } else if (arg == "--list-ports") {
            o.listPorts = true;
            takesValue = false;
        } else if (arg == "--port") {
            allowed = "port numbers from 0 to 299, separated by commas";
            ok = ParseIntList(value, 0, 299, o.ports);
        } else if (arg == "--device") {
            allowed = "device paths or network ports, separated by commas";
            ok = ParseTextList(value, o.devices);
        } else if (arg == "--report") {
            allowed = "a file name";
            ok = value != nullptr && *value != '\0';
            if (ok) o.report = value;
        } else if (arg == "--baud") {
            allowed = kBaudChoices;
            ok = ParseInt(value, 1, 4000000, o.baud) && IsDialogSpeed(o.baud);
        } else if (arg == "--station") {
            allowed = "a PLC station address from 1 to 255";
            ok = ParseInt(value, 1, 255, o.station);
        } else if (arg == "--keep-data") {
            allowed = "yes or no";
            ok = ParseSwitch(value, "yes", "no", o.keepData);
        } else if (arg == "--isp-command") {
            allowed = "on or off";
            ok = ParseSwitch(value, "on", "off", o.ispCommand);
        } else if (arg == "--folder") {
            allowed = "a folder";
            ok = value != nullptr && *value != '\0';
            if (ok) o.folder = value;
        } else if (arg == "--image") {
            allowed = "an image file name in the program folder";
            ok = value != nullptr && *value != '\0';
            if (ok) o.image = value;
        } else if (arg == "--address") {
            allowed = "a flash address, decimal or 0x hex, from 0 to 0xFFFFFFFF";
            ok = ParseAddress(value, o.address);
            o.hasAddress = ok;
        } else if (arg == "--max-seconds") {
            allowed = "a whole number of seconds from 0 (no limit) to 1000000";
            ok = ParseInt(value, 0, 1000000, o.maxSeconds);
        } else {
            error = "unknown option: " + arg;
            return false;
        }
        if (!ok) {
            if (value == nullptr)
                error = arg + " needs a value: " + allowed;
            else
                error = arg + " " + value + " is refused: it takes " + allowed;
            return false;
        }
        if (takesValue) ++i;
    }
    if (!o.ports.empty() && !o.devices.empty() && o.SeveralTargets()) {
        error = "give several PLCs either as ports or as devices, not both";
        return false;
    }
    return true;
}
