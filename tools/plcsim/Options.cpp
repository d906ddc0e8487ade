#include "Options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <type_traits>

namespace plcsim {

namespace {

const char* const kIntro = R"(usage: plcsim [options]

Simulates a PLC (its firmware's command frames and the LPC ISP bootloader of
its CPU) on a pseudo-terminal pair. The first line on stdout is the path of
the terminal to open; it is flushed at once.
)";

const char* const kOutro = R"(
Unless --blank or --load is given, the flash starts with an old firmware:
100000 bytes of pseudo-random code from a fixed seed at address 0 (past 96 KB:
into sector 17 of an LPC17xx or LPC178x, sector 10 of the LPC2364) and erased
flash after it. Its vector table's eight words add up to 0 (the check word at
0x1C on Cortex-M, at 0x14 on the ARM7 LPC2364); there is no code read
protection.

At every power-up or reset into the firmware (--start firmware, SIGUSR1,
--power-cycle-to firmware, the end of a power cut) the boot ROM checks the
vector checksum of the flash: the firmware starts only when it is valid, else
the bootloader runs instead. Each check prints one line on stderr:
"plcsim: power-up: vector checksum valid, starting the firmware" or
"plcsim: power-up: vector checksum invalid, staying in the bootloader".
Entering the bootloader on purpose (--start bootloader, SIGUSR2, the enter-ISP
frame) checks nothing.

The boot ROM maps its own vectors over the lowest flash bytes (64 on LPC2364,
256 on the others): a compare (M) there reports a difference. A chip whose
flash holds CRP1, CRP2 or CRP3 at 0x2FC at power-on refuses compare and read
(code 19).

The go command (G) starts the code. At a flash address the simulator then
plays the firmware, as after a power-up into it, and prints "plcsim: go: the
firmware runs". At a RAM address a CPU emulator runs the bytes written there
(a Cortex-M3; on the LPC2364 an ARM core with ARM and Thumb code) and prints
"plcsim: go: code in RAM runs from 0x...". That code finds the boot ROM's IAP
entry (prepare, copy, erase, blank check, part ID, boot code version,
compare, serial number), UART0 at the rate autobaud found, TIMER0, and the
clock the boot ROM left (about 14.748 MHz from the IRC through PLL0; the
LPC1788's 12 MHz IRC unmultiplied) in the clock registers. Its UART carries
bytes only while the host's line runs at the UART's rate. A fault in the code
(an unmapped access, a write to flash) stops the CPU with a line on stderr;
only a power cycle brings the chip back.

Signals: SIGUSR1 power-cycles into the firmware, SIGUSR2 into the bootloader;
SIGTERM and SIGINT end the simulator. At exit the flash is dumped (--dump) and
a line "vector checksum: valid" or "vector checksum: invalid" is printed (the
first eight vector words add up to 0).
)";

bool ToDouble(const char* text, double low, double high, double* out) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (*end != '\0' || !(v >= low && v <= high)) return false;
    *out = v;
    return true;
}

bool ToLong(const char* text, long low, long high, long* out) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 0);
    if (*end != '\0' || v < low || v > high) return false;
    *out = v;
    return true;
}

// Walks argv; an option that takes a value consumes it, or says what it needs.
class Cursor {
  public:
    Cursor(int argc, char** argv) : m_argc(argc), m_argv(argv) {}
    bool Next() { return ++m_i < m_argc; }
    const char* Name() const { return m_argv[m_i]; }

    bool Number(long low, long high, long* v) {
        if (!ToLong(Value(), low, high, v)) {
            std::fprintf(stderr, "plcsim: %s needs a number from %ld to %ld\n", Name(), low, high);
            return false;
        }
        ++m_i;
        return true;
    }
    bool Text(std::string* out) {
        if (Value() == nullptr) {
            std::fprintf(stderr, "plcsim: %s needs a value\n", Name());
            return false;
        }
        *out = Value();
        ++m_i;
        return true;
    }
    bool Rate(double* out) {
        if (!ToDouble(Value(), 0.0, 1.0, out)) {
            std::fprintf(stderr, "plcsim: %s needs a rate from 0 to 1\n", Name());
            return false;
        }
        ++m_i;
        return true;
    }

  private:
    const char* Value() const { return m_i + 1 < m_argc ? m_argv[m_i + 1] : nullptr; }
    int m_argc;
    char** m_argv;
    int m_i = 0;
};

using Apply = bool (*)(Cursor&, Options&);

template <auto Member, bool Value = true>
bool SetFlag(Cursor&, Options& o) {
    o.*Member = Value;
    return true;
}

template <auto Member, long Low, long High>
bool SetNumber(Cursor& c, Options& o) {
    long v = 0;
    if (!c.Number(Low, High, &v)) return false;
    o.*Member = static_cast<std::remove_reference_t<decltype(o.*Member)>>(v);
    return true;
}

template <auto Member>
bool SetText(Cursor& c, Options& o) {
    return c.Text(&(o.*Member));
}

template <auto Member>
bool SetRate(Cursor& c, Options& o) {
    return c.Rate(&(o.*Member));
}

bool SetCpu(Cursor& c, Options& o) {
    if (!c.Text(&o.cpu)) return false;
    if (o.cpu != "LPC1768" && o.cpu != "LPC1765" && o.cpu != "LPC2364" && o.cpu != "LPC1788") {
        std::fprintf(stderr, "plcsim: unknown CPU %s\n", o.cpu.c_str());
        return false;
    }
    return true;
}

template <Mode Options::*Member>
bool SetMode(Cursor& c, Options& o) {
    const std::string name = c.Name();
    std::string s;
    if (!c.Text(&s)) return false;
    if (s == "bootloader") {
        o.*Member = Mode::Bootloader;
    } else if (s == "firmware") {
        o.*Member = Mode::Firmware;
    } else {
        std::fprintf(stderr, "plcsim: %s takes firmware or bootloader\n", name.c_str());
        return false;
    }
    return true;
}

bool SetModelName(Cursor& c, Options& o) {
    if (!c.Text(&o.modelName)) return false;
    if (o.modelName.size() < 2 || o.modelName.size() > 19) {
        std::fprintf(stderr, "plcsim: a model name has 2 to 19 characters\n");
        return false;
    }
    return true;
}

bool SetUnlockCodes(Cursor& c, Options& o) {
    std::string s;
    if (!c.Text(&s)) return false;
    o.unlockCodes.clear();
    std::stringstream ss(s);
    std::string item;
    while (std::getline(ss, item, ',')) {
        long code = 0;
        if (!ToLong(item.c_str(), 0, 2147483647L, &code)) {
            std::fprintf(stderr, "plcsim: bad unlock code %s\n", item.c_str());
            return false;
        }
        o.unlockCodes.push_back(code);
    }
    return true;
}

bool SetBootVersion(Cursor& c, Options& o) {
    std::string s;
    if (!c.Text(&s)) return false;
    long major = 0, minor = 0;
    const auto dot = s.find('.');
    if (dot == std::string::npos || !ToLong(s.substr(0, dot).c_str(), 0, 255, &major) ||
        !ToLong(s.substr(dot + 1).c_str(), 0, 255, &minor)) {
        std::fprintf(stderr, "plcsim: --boot-version takes MAJOR.MINOR, each 0..255\n");
        return false;
    }
    o.bootMajor = static_cast<int>(major);
    o.bootMinor = static_cast<int>(minor);
    return true;
}

bool SetUniqueId(Cursor& c, Options& o) {
    std::string s;
    if (!c.Text(&s)) return false;
    o.uniqueId.clear();
    std::stringstream ss(s);
    std::string item;
    while (std::getline(ss, item, ',')) {
        long word = 0;
        if (!ToLong(item.c_str(), 0, 0xFFFFFFFFL, &word)) break;
        o.uniqueId.push_back(static_cast<std::uint32_t>(word));
    }
    if (o.uniqueId.size() != 4 || item.empty()) {
        std::fprintf(stderr, "plcsim: --unique-id takes four words A,B,C,D (decimal or 0x hex)\n");
        return false;
    }
    return true;
}

bool SetSplit(Cursor& c, Options& o) {
    std::string s;
    if (!c.Text(&s)) return false;
    if (s == "byte") {
        o.split = SplitMode::EveryByte;
    } else if (s == "random") {
        o.split = SplitMode::Random;
    } else {
        std::fprintf(stderr, "plcsim: --split takes byte or random\n");
        return false;
    }
    return true;
}

bool SetEchoLineEnd(Cursor& c, Options& o) {
    std::string s;
    if (!c.Text(&s)) return false;
    if (s == "cr") {
        o.echoLineEnd = EchoLineEnd::Cr;
    } else if (s == "crlf") {
        o.echoLineEnd = EchoLineEnd::CrLf;
    } else if (s == "crlf-lf") {
        o.echoLineEnd = EchoLineEnd::CrLfLf;
    } else {
        std::fprintf(stderr, "plcsim: --echo-line-end takes cr, crlf or crlf-lf\n");
        return false;
    }
    return true;
}

// One row per option, in the order of the help text. A row without a name is
// a heading of the help; a row without usage is accepted but described in
// another row's text. Help lines after the first are indented to its column.
struct OptionRow {
    const char* name;
    const char* usage;
    const char* help;
    Apply apply;
};

using O = Options;
const OptionRow kRows[] = {
    {nullptr, "\nDevice:", nullptr, nullptr},
    {"--cpu", "--cpu NAME", "LPC1768 (default), LPC1765, LPC2364 or LPC1788", SetCpu},
    {"--start", "--start firmware|bootloader", "what runs at power-on (default firmware)",
     SetMode<&O::start>},
    {"--synchronized", "--synchronized", "the bootloader starts already synchronized (echo on)",
     SetFlag<&O::synchronized>},
    {"--station", "--station N", "PLC station address 1..255 (default 1)",
     SetNumber<&O::station, 1, 255>},
    {"--model-name", "--model-name NAME",
     "model name in the model-information reply\n(2..19 characters, default DEMO-PLC)",
     SetModelName},
    {"--model-code", "--model-code N", "send the numeric model code N (0..255) instead",
     SetNumber<&O::modelCode, 0, 255>},
    {"--fw-version", "--fw-version N", "firmware version 0..65535 (default 258)",
     SetNumber<&O::fwVersion, 0, 65535>},
    {"--fw-version-at", "--fw-version-at ADDR",
     "the firmware version is the 16-bit word (little-endian)\nat flash address ADDR, as a "
     "firmware compiled with its\nversion reports it: a new image brings its own version",
     SetNumber<&O::fwVersionAt, 0, 0x7FFFEL>},
    {"--hw-version", "--hw-version N", "hardware version 0..255 (default 1)",
     SetNumber<&O::hwVersion, 0, 255>},
    {"--no-version-marker", "--no-version-marker", "leave out the 0x55 0xAA version marker",
     SetFlag<&O::versionMarker, false>},
    {"--model-when-stopped", "--model-when-stopped",
     "the firmware answers the model request only once\nthe stop frame has stopped its program",
     SetFlag<&O::modelWhenStopped>},
    {"--skip-block", "--skip-block N", "N (1..29) filler bytes before the name length",
     SetNumber<&O::skipBlock, 1, 29>},
    {"--unlock-codes", "--unlock-codes A,B,...", "accepted unlock codes (default 23130,49288)",
     SetUnlockCodes},
    {"--part-id", "--part-id N", "part identification J answers (default: the CPU's)",
     SetNumber<&O::partId, 0, 0xFFFFFFFFL>},
    {"--boot-version", "--boot-version MAJOR.MINOR",
     "boot code version K answers (default: the CPU's,\n4.1 LPC1765/1768, 5.2 LPC1788, 8.2 "
     "LPC2364)",
     SetBootVersion},
    {"--unique-id", "--unique-id A,B,C,D",
     "the four words N answers, decimal or 0x hex\n(default: made from --seed; the LPC2364 "
     "has no N)",
     SetUniqueId},
    {"--load", "--load FILE",
     "preload the flash from a binary file at address 0\n(the rest erased) instead of the old "
     "firmware",
     SetText<&O::loadFile>},
    {"--blank", "--blank", "start with an erased flash (all 0xFF) instead of the\nold firmware",
     SetFlag<&O::blankFlash>},
    {"--isp-entry-erase", "--isp-entry-erase",
     "the firmware erases its whole flash when it\nacknowledges the enter-ISP frame, before it "
     "restarts\ninto the bootloader (default: it leaves the flash\nalone)",
     SetFlag<&O::ispEntryErase>},
    {"--ports-dir", "--ports-dir DIR --com N",
     "create DIR/ports/comN linking to the terminal\n(removed at exit)", SetText<&O::portsDir>},
    {"--com", nullptr, nullptr, SetNumber<&O::comPort, 1, 255>},
    {"--dump", "--dump FILE", "write the flash contents to FILE at exit", SetText<&O::dumpFile>},
    {"--seed", "--seed N", "seed of every random choice (default 1)",
     SetNumber<&O::seed, 0, 4294967295L>},
    {"--verbose", "--verbose", "log the traffic to stderr", SetFlag<&O::verbose>},
    {"--exit-on-stdin-eof", "--exit-on-stdin-eof", "also stop when standard input ends",
     SetFlag<&O::exitOnStdinEof>},
    {nullptr, "\nFaults:", nullptr, nullptr},
    {"--no-plc-answer", "--no-plc-answer", "the firmware ignores every command frame",
     SetFlag<&O::noPlcAnswer>},
    {"--wrong-station", "--wrong-station", "frame replies carry station + 1",
     SetFlag<&O::wrongStation>},
    {"--noise", "--noise N", "N random bytes (never CR or LF) before a frame reply",
     SetNumber<&O::noise, 1, 200>},
    {"--noise-replies", "--noise-replies K",
     "how many frame replies get noise (default 1, 0 = all)",
     SetNumber<&O::noiseReplies, 0, 1000000>},
    {"--resend-at", "--resend-at N",
     "the Nth checksum line received is answered RESEND,\nas if a data line had been corrupted "
     "(once)",
     SetNumber<&O::resendAt, 1, 1000000>},
    {"--resend-every", "--resend-every N", "every Nth checksum line is answered RESEND (N >= 2)",
     SetNumber<&O::resendEvery, 2, 1000000>},
    {"--split", "--split byte|random",
     "send every reply byte by byte, or in pieces cut at\nrandom points, with a pause between "
     "the pieces",
     SetSplit},
    {"--split-pause", "--split-pause MS", "the pause between pieces (default 6 ms)",
     SetNumber<&O::splitPauseMs, 0, 1000>},
    {"--baud", "--baud B",
     "pace both directions at the line rate, B/10 bytes\na second (the B command changes the "
     "rate)",
     SetNumber<&O::baud, 50, 4000000>},
    {"--latency", "--latency MS", "adapter latency at every change of direction",
     SetNumber<&O::latencyMs, 0, 1000>},
    {"--usb-latency", "--usb-latency MS",
     "a USB serial adapter's latency timer: bytes towards\nthe host are handed on when 62 have "
     "gathered or MS\nafter the first of them came (default off)",
     SetNumber<&O::usbLatencyMs, 1, 1000>},
    {"--uart-bytes", "--uart-bytes N",
     "paced: answers are handed on N bytes at a time as\nthey come off the line, as a UART "
     "behind a device\nserver does (default: a millisecond of line time)",
     SetNumber<&O::uartBytes, 1, 4096>},
    {"--flash-timing", "--flash-timing",
     "erase takes 100 ms a sector and copy 1 ms per 256\nbytes, as on LPC17xx/LPC23xx; the total "
     "is printed\nat exit (\"flash busy: N ms\")",
     SetFlag<&O::flashTiming>},
    {"--power-cycle-after-frames", "--power-cycle-after-frames N",
     "power-cycle after the Nth command frame received",
     SetNumber<&O::powerCycleAfterFrames, 1, 1000000>},
    {"--power-cycle-to", "--power-cycle-to firmware|bootloader",
     "where that power cycle leads (default bootloader)", SetMode<&O::powerCycleTo>},
    {nullptr, "", nullptr, nullptr},
    {"--bad-cell", "--bad-cell ADDR",
     "the flash cell at ADDR keeps its erased value when\nwritten (a copy there leaves 0xFF)",
     SetNumber<&O::badCell, 0, 0x7FFFFFFFL>},
    {"--resend-chance", "--resend-chance P", "each checksum line is answered RESEND with P percent",
     SetNumber<&O::resendChance, 0, 100>},
    {"--flip-rate", "--flip-rate R",
     "each byte sent arrives as another byte with chance R\n(for example 1e-4)",
     SetRate<&O::flipRate>},
    {"--noise-rate", "--noise-rate R", "a stray byte goes out before each byte sent with\nchance R",
     SetRate<&O::noiseRate>},
    {"--pull-cable-after", "--pull-cable-after N",
     "after N bytes sent the cable is pulled: nothing goes\neither way any more",
     SetNumber<&O::pullCableAfter, 1, 0x7FFFFFFFL>},
    {"--babble-after", "--babble-after N",
     "after N bytes sent the device answers nothing more and\nsends random bytes without end",
     SetNumber<&O::babbleAfter, 1, 0x7FFFFFFFL>},
    {"--power-cut-at-copy", "--power-cut-at-copy N",
     "the Nth copy command meets a power cut (a line on\nstderr says so): no answer, the power "
     "stays off\n(--power-off MS, default 300), then the chip powers\nup (see below)",
     SetNumber<&O::powerCutAtCopy, 1, 1000000>},
    {"--power-off", nullptr, nullptr, SetNumber<&O::powerOffMs, 0, 60000>},
    {"--power-cut-at-erase", "--power-cut-at-erase N",
     "the Nth erase (E or IAP) meets a power cut: its first\nsector is left half erased, then as "
     "above",
     SetNumber<&O::powerCutAtErase, 1, 1000000>},
    {"--code-rx-flip", "--code-rx-flip N",
     "code running in RAM receives its Nth byte with a bit\nflipped",
     SetNumber<&O::codeRxFlipAt, 1, 0x7FFFFFFFL>},
    {"--code-rx-lose", "--code-rx-lose N",
     "code running in RAM loses 16 bytes from its Nth\nreceived byte on",
     SetNumber<&O::codeRxLoseAt, 1, 0x7FFFFFFFL>},
    {"--code-tx-stall", "--code-tx-stall N",
     "the UART of code running in RAM stalls for 300 ms\nafter its Nth byte sent",
     SetNumber<&O::codeTxStallAt, 1, 0x7FFFFFFFL>},
    {"--max-line-baud", "--max-line-baud B",
     "the line garbles every byte at rates above B (a long\ncable, a slow adapter)",
     SetNumber<&O::maxLineBaud, 1, 10000000>},
    {nullptr, "\nBoot ROM quirks:", nullptr, nullptr},
    {"--echo-line-end", "--echo-line-end cr|crlf|crlf-lf",
     "the echo of a received CR LF: CR alone (the LPC17xx\ndefault), both (the LPC23xx default) or "
     "with an\nextra LF (as LPC18xx parts)",
     SetEchoLineEnd},
    {"--echo-drop", "--echo-drop N",
     "every Nth byte received is not echoed (line ends\nalways are)",
     SetNumber<&O::echoDropEvery, 2, 1000000>},
    {"--sync-ok-cr", "--sync-ok-cr", "the OK after \"Synchronized\" ends with CR alone",
     SetFlag<&O::syncOkCrOnly>},
    {"--fail-after-unlock", "--fail-after-unlock",
     "the first command after each unlock is answered\nINVALID_COMMAND once",
     SetFlag<&O::failAfterUnlock>},
};

// The help column: usage that does not fit before it stands on its own line.
constexpr std::size_t kHelpColumn = 27;

void PrintHelp() {
    std::string text = kIntro;
    for (const OptionRow& row : kRows) {
        if (row.name == nullptr) {
            text += std::string(row.usage) + "\n";
            continue;
        }
        if (row.usage == nullptr) continue;
        std::string line = std::string("  ") + row.usage;
        if (line.size() + 2 > kHelpColumn) {
            line += "\n" + std::string(kHelpColumn, ' ');
        } else {
            line.resize(kHelpColumn, ' ');
        }
        std::stringstream help(row.help);
        std::string part;
        for (bool first = true; std::getline(help, part); first = false) {
            if (!first) line += "\n" + std::string(kHelpColumn, ' ');
            line += part;
        }
        text += line + "\n";
    }
    text += kOutro;
    std::fputs(text.c_str(), stdout);
}

}  // namespace

std::uint32_t UniqueIdWord(const Options& options, int i) {
    return options.uniqueId.size() == 4 ? options.uniqueId[i]
                                        : options.seed * 2654435761u + 0x1000193u * (i + 1);
}

bool ParseOptions(int argc, char** argv, Options* o, int* exitCode) {
    *exitCode = 2;
    Cursor cursor(argc, argv);
    while (cursor.Next()) {
        const std::string arg = cursor.Name();
        if (arg == "--help" || arg == "-h") {
            PrintHelp();
            *exitCode = 0;
            return false;
        }
        const OptionRow* row = nullptr;
        for (const OptionRow& r : kRows) {
            if (r.name != nullptr && arg == r.name) row = &r;
        }
        if (row == nullptr) {
            std::fprintf(stderr, "plcsim: unknown option %s (see --help)\n", arg.c_str());
            return false;
        }
        if (!row->apply(cursor, *o)) return false;
    }
    if (o->comPort != 0 && o->portsDir.empty()) {
        std::fprintf(stderr, "plcsim: --com needs --ports-dir\n");
        return false;
    }
    return true;
}

}  // namespace plcsim
