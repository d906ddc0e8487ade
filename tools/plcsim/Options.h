#pragma once
// Command line of plcsim.
#include <cstdint>
#include <string>
#include <vector>

namespace plcsim {

enum class SplitMode { None, EveryByte, Random };
enum class Mode { Firmware, Bootloader };
// How the boot ROM mirrors the LF of a CR LF it receives.
enum class EchoLineEnd { CpuDefault, Cr, CrLf, CrLfLf };

struct Options {
    std::string cpu = "LPC1768";
    Mode start = Mode::Firmware;
    bool synchronized = false;
    int station = 1;
    std::string modelName = "DEMO-PLC";
    int modelCode = -1;  // >= 0: numeric code instead of the name
    int fwVersion = 258;
    long fwVersionAt = -1;  // >= 0: the version is the flash's 16-bit word there
    int hwVersion = 1;
    bool versionMarker = true;
    bool modelWhenStopped = false;  // the model request is answered only after a stop frame
    int skipBlock = 0;              // bytes in the first skipped block of the model reply
    std::vector<long> unlockCodes = {23130, 49288};
    // What the chip says of itself; the CPU's own values unless given.
    long partId = -1;    // J
    int bootMajor = -1;  // K
    int bootMinor = -1;
    std::vector<std::uint32_t> uniqueId;  // N: four words (default from --seed)
    std::string portsDir;                 // with comPort: create <portsDir>/ports/comN
    int comPort = 0;
    std::string dumpFile;
    std::string loadFile;
    bool blankFlash = false;     // erased flash at start instead of the old firmware
    bool ispEntryErase = false;  // the firmware erases the flash when it enters ISP
    std::uint32_t seed = 1;
    bool verbose = false;
    bool exitOnStdinEof = false;

    // Faults.
    bool noPlcAnswer = false;
    bool wrongStation = false;
    int noise = 0;
    int noiseReplies = 1;  // 0: every frame reply
    int resendAt = 0;
    int resendEvery = 0;
    SplitMode split = SplitMode::None;
    int splitPauseMs = 6;
    int baud = 0;  // 0: no pacing
    int latencyMs = 0;
    int usbLatencyMs = 0;      // USB adapter: bytes to the host wait for 62 or this timer
    int uartBytes = 0;         // paced: bytes handed on at a time (0: a millisecond's worth)
    bool flashTiming = false;  // erase and copy take a real part's time
    int powerCycleAfterFrames = 0;
    Mode powerCycleTo = Mode::Bootloader;
    long badCell = -1;        // flash address of a cell that keeps its erased value
    int resendChance = 0;     // percent of checksum lines answered RESEND
    double flipRate = 0;      // chance of each reply byte to arrive as another byte
    double noiseRate = 0;     // chance of a stray byte before each reply byte
    long pullCableAfter = 0;  // bytes sent before the cable is pulled (0: never)
    long babbleAfter = 0;     // bytes sent before the device babbles (0: never)
    int powerCutAtCopy = 0;   // the Nth copy command meets a power cut
    int powerCutAtErase = 0;  // the Nth erase meets a power cut
    int powerOffMs = 300;     // how long the power stays off
    // Faults that code running in RAM meets on its UART.
    long codeRxFlipAt = 0;     // the Nth byte it receives has a bit flipped
    long codeRxLoseAt = 0;     // bytes from the Nth on are lost ...
    int codeRxLoseCount = 16;  // ... this many
    long codeTxStallAt = 0;    // after its Nth byte sent the UART stalls ...
    int codeTxStallMs = 300;   // ... this long
    int maxLineBaud = 0;       // a line that garbles every rate above this (0: none)

    // Boot ROM quirks seen in the field.
    EchoLineEnd echoLineEnd = EchoLineEnd::CpuDefault;
    int echoDropEvery = 0;         // every Nth byte (never a line end) is not echoed
    bool syncOkCrOnly = false;     // "OK" after "Synchronized" ends with CR alone
    bool failAfterUnlock = false;  // the first command after each unlock fails once
};

// The word N answers at index i (0..3): --unique-id, or made from --seed.
std::uint32_t UniqueIdWord(const Options& options, int i);

// Parses argv; on an error or --help prints to stderr/stdout and returns false
// with *exitCode set.
bool ParseOptions(int argc, char** argv, Options* options, int* exitCode);

}  // namespace plcsim
