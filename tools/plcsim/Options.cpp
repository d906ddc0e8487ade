#include "Options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace plcsim {

namespace {

const char* const kHelp = R"(usage: plcsim [options]

Simulates a PLC (its firmware's command frames and the LPC ISP bootloader of
its CPU) on a pseudo-terminal pair. The first line on stdout is the path of
the terminal to open; it is flushed at once.

Device:
  --cpu NAME               LPC1768 (default), LPC1765, LPC2364 or LPC1788
  --start firmware|bootloader
                           what runs at power-on (default firmware)
  --synchronized           the bootloader starts already synchronized (echo on)
  --station N              PLC station address 1..255 (default 1)
  --model-name NAME        model name in the model-information reply
                           (2..19 characters, default DEMO-PLC)
  --model-code N           send the numeric model code N (0..255) instead
  --fw-version N           firmware version 0..65535 (default 258)
  --hw-version N           hardware version 0..255 (default 1)
  --no-version-marker      leave out the 0x55 0xAA version marker
  --skip-block N           N (1..29) filler bytes before the name length
  --unlock-codes A,B,...   accepted unlock codes (default 23130,49288)
  --load FILE              preload the flash from a binary file at address 0
  --ports-dir DIR --com N  create DIR/ports/comN linking to the terminal
                           (removed at exit)
  --dump FILE              write the flash contents to FILE at exit
  --seed N                 seed of every random choice (default 1)
  --verbose                log the traffic to stderr
  --exit-on-stdin-eof      also stop when standard input ends

Faults:
  --no-plc-answer          the firmware ignores every command frame
  --wrong-station          frame replies carry station + 1
  --noise N                N random bytes (never CR or LF) before a frame reply
  --noise-replies K        how many frame replies get noise (default 1, 0 = all)
  --resend-at N            the Nth checksum line received is answered RESEND,
                           as if a data line had been corrupted (once)
  --resend-every N         every Nth checksum line is answered RESEND (N >= 2)
  --split byte|random      send every reply byte by byte, or in pieces cut at
                           random points, with a pause between the pieces
  --split-pause MS         the pause between pieces (default 6 ms)
  --baud B                 pace both directions at the line rate, B/10 bytes
                           a second (the B command changes the rate)
  --latency MS             adapter latency at every change of direction
  --usb-latency MS         a USB serial adapter's latency timer: bytes towards
                           the host are handed on when 62 have gathered or MS
                           after the first of them came (default off)
  --flash-timing           erase takes 100 ms a sector and copy 1 ms per 256
                           bytes, as on LPC17xx/LPC23xx; the total is printed
                           at exit ("flash busy: N ms")
  --power-cycle-after-frames N
                           power-cycle after the Nth command frame received
  --power-cycle-to firmware|bootloader
                           where that power cycle leads (default bootloader)

  --bad-cell ADDR          the flash cell at ADDR keeps its erased value when
                           written (a copy there leaves 0xFF)
  --resend-chance P        each checksum line is answered RESEND with P percent
  --flip-rate R            each byte sent arrives as another byte with chance R
                           (for example 1e-4)
  --noise-rate R           a stray byte goes out before each byte sent with
                           chance R
  --pull-cable-after N     after N bytes sent the cable is pulled: nothing goes
                           either way any more
  --power-cut-at-copy N    the Nth copy command meets a power cut: no answer,
                           the power stays off (--power-off MS, default 300),
                           then the chip starts its code when the vector
                           checksum is valid, else the bootloader

The boot ROM maps its own vectors over the lowest flash bytes (64 on LPC2364,
256 on the others): a compare (M) there reports a difference. A chip whose
flash holds CRP1, CRP2 or CRP3 at 0x2FC at power-on refuses compare and read
(code 19).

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

}  // namespace

bool ParseOptions(int argc, char** argv, Options* o, int* exitCode) {
    *exitCode = 2;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        long v = 0;
        auto number = [&](long low, long high) {
            if (!ToLong(value, low, high, &v)) {
                std::fprintf(stderr, "plcsim: %s needs a number from %ld to %ld\n", arg.c_str(),
                             low, high);
                return false;
            }
            ++i;
            return true;
        };
        auto text = [&](std::string* out) {
            if (value == nullptr) {
                std::fprintf(stderr, "plcsim: %s needs a value\n", arg.c_str());
                return false;
            }
            *out = value;
            ++i;
            return true;
        };
        auto rate = [&](double* out) {
            if (!ToDouble(value, 0.0, 1.0, out)) {
                std::fprintf(stderr, "plcsim: %s needs a rate from 0 to 1\n", arg.c_str());
                return false;
            }
            ++i;
            return true;
        };
        std::string s;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            *exitCode = 0;
            return false;
        } else if (arg == "--cpu") {
            if (!text(&o->cpu)) return false;
            if (o->cpu != "LPC1768" && o->cpu != "LPC1765" && o->cpu != "LPC2364" &&
                o->cpu != "LPC1788") {
                std::fprintf(stderr, "plcsim: unknown CPU %s\n", o->cpu.c_str());
                return false;
            }
        } else if (arg == "--start" || arg == "--power-cycle-to") {
            if (!text(&s)) return false;
            Mode m = Mode::Firmware;
            if (s == "bootloader") {
                m = Mode::Bootloader;
            } else if (s != "firmware") {
                std::fprintf(stderr, "plcsim: %s takes firmware or bootloader\n", arg.c_str());
                return false;
            }
            (arg == "--start" ? o->start : o->powerCycleTo) = m;
        } else if (arg == "--synchronized") {
            o->synchronized = true;
        } else if (arg == "--station") {
            if (!number(1, 255)) return false;
            o->station = static_cast<int>(v);
        } else if (arg == "--model-name") {
            if (!text(&o->modelName)) return false;
            if (o->modelName.size() < 2 || o->modelName.size() > 19) {
                std::fprintf(stderr, "plcsim: a model name has 2 to 19 characters\n");
                return false;
            }
        } else if (arg == "--model-code") {
            if (!number(0, 255)) return false;
            o->modelCode = static_cast<int>(v);
        } else if (arg == "--fw-version") {
            if (!number(0, 65535)) return false;
            o->fwVersion = static_cast<int>(v);
        } else if (arg == "--hw-version") {
            if (!number(0, 255)) return false;
            o->hwVersion = static_cast<int>(v);
        } else if (arg == "--no-version-marker") {
            o->versionMarker = false;
        } else if (arg == "--skip-block") {
            if (!number(1, 29)) return false;
            o->skipBlock = static_cast<int>(v);
        } else if (arg == "--unlock-codes") {
            if (!text(&s)) return false;
            o->unlockCodes.clear();
            std::stringstream ss(s);
            std::string item;
            while (std::getline(ss, item, ',')) {
                long code = 0;
                if (!ToLong(item.c_str(), 0, 2147483647L, &code)) {
                    std::fprintf(stderr, "plcsim: bad unlock code %s\n", item.c_str());
                    return false;
                }
                o->unlockCodes.push_back(code);
            }
        } else if (arg == "--load") {
            if (!text(&o->loadFile)) return false;
        } else if (arg == "--ports-dir") {
            if (!text(&o->portsDir)) return false;
        } else if (arg == "--com") {
            if (!number(1, 255)) return false;
            o->comPort = static_cast<int>(v);
        } else if (arg == "--dump") {
            if (!text(&o->dumpFile)) return false;
        } else if (arg == "--seed") {
            if (!number(0, 4294967295L)) return false;
            o->seed = static_cast<std::uint32_t>(v);
        } else if (arg == "--verbose") {
            o->verbose = true;
        } else if (arg == "--exit-on-stdin-eof") {
            o->exitOnStdinEof = true;
        } else if (arg == "--no-plc-answer") {
            o->noPlcAnswer = true;
        } else if (arg == "--wrong-station") {
            o->wrongStation = true;
        } else if (arg == "--noise") {
            if (!number(1, 200)) return false;
            o->noise = static_cast<int>(v);
        } else if (arg == "--noise-replies") {
            if (!number(0, 1000000)) return false;
            o->noiseReplies = static_cast<int>(v);
        } else if (arg == "--resend-at") {
            if (!number(1, 1000000)) return false;
            o->resendAt = static_cast<int>(v);
        } else if (arg == "--resend-every") {
            if (!number(2, 1000000)) return false;
            o->resendEvery = static_cast<int>(v);
        } else if (arg == "--split") {
            if (!text(&s)) return false;
            if (s == "byte") {
                o->split = SplitMode::EveryByte;
            } else if (s == "random") {
                o->split = SplitMode::Random;
            } else {
                std::fprintf(stderr, "plcsim: --split takes byte or random\n");
                return false;
            }
        } else if (arg == "--split-pause") {
            if (!number(0, 1000)) return false;
            o->splitPauseMs = static_cast<int>(v);
        } else if (arg == "--baud") {
            if (!number(50, 4000000)) return false;
            o->baud = static_cast<int>(v);
        } else if (arg == "--usb-latency") {
            if (!number(1, 1000)) return false;
            o->usbLatencyMs = static_cast<int>(v);
        } else if (arg == "--flash-timing") {
            o->flashTiming = true;
        } else if (arg == "--latency") {
            if (!number(0, 1000)) return false;
            o->latencyMs = static_cast<int>(v);
        } else if (arg == "--power-cycle-after-frames") {
            if (!number(1, 1000000)) return false;
            o->powerCycleAfterFrames = static_cast<int>(v);
        } else if (arg == "--bad-cell") {
            if (!number(0, 0x7FFFFFFFL)) return false;
            o->badCell = v;
        } else if (arg == "--resend-chance") {
            if (!number(0, 100)) return false;
            o->resendChance = static_cast<int>(v);
        } else if (arg == "--flip-rate") {
            if (!rate(&o->flipRate)) return false;
        } else if (arg == "--noise-rate") {
            if (!rate(&o->noiseRate)) return false;
        } else if (arg == "--pull-cable-after") {
            if (!number(1, 0x7FFFFFFFL)) return false;
            o->pullCableAfter = v;
        } else if (arg == "--power-cut-at-copy") {
            if (!number(1, 1000000)) return false;
            o->powerCutAtCopy = static_cast<int>(v);
        } else if (arg == "--power-off") {
            if (!number(0, 60000)) return false;
            o->powerOffMs = static_cast<int>(v);
        } else {
            std::fprintf(stderr, "plcsim: unknown option %s (see --help)\n", arg.c_str());
            return false;
        }
    }
    if (o->comPort != 0 && o->portsDir.empty()) {
        std::fprintf(stderr, "plcsim: --com needs --ports-dir\n");
        return false;
    }
    return true;
}

}  // namespace plcsim
