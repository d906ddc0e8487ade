#pragma once
// End-to-end support: the device simulator and the console updater run as
// real processes on a real pseudo-terminal; images are packed by imagepack.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Scratch.h"

namespace e2e {

using testsupport::Process;  // output and error read through one pipe

// A binary that looks like a program for `cpu`: a vector table with a stack
// pointer in RAM and Thumb reset vectors (ARM branch vectors for the
// LPC2364 with their checksum word set), then pseudo-random code bytes.
std::vector<std::uint8_t> MakeFirmware(const std::string& cpu, int size, unsigned seed);
// A fresh hand-over flag file (quil2.bin.flg) in `folder`: stamped now, naming
// COM `port`, `baud` and the image file.
void WriteHandoverFlag(const std::string& folder, int port, std::uint32_t baud,
                       const std::string& image);
// The flash as the updater must leave it: the image over erased flash, with
// the vector checksum word 7 filled in except for the LPC2364 layout.
std::vector<std::uint8_t> ExpectedFlash(const std::string& cpu,
                                        const std::vector<std::uint8_t>& image);

// plcsim's settings for the path the field takes, in front of a test's own:
// replies paced at the line rate and reaching the host in pieces cut at
// random points (a CR LF cut between two reads included). The rest of the
// field path is plcsim's default: the PLC runs its firmware and is entered
// through the PLC frames, the LPC17xx echoes a CR LF as CR alone.
inline constexpr int kFieldBaud = 115200;
std::vector<std::string> FieldLine();

// A scratch program folder with a packed image "fw.img".
struct Workspace {
    explicit Workspace(const std::string& name) : scratch(name) {}
    const testsupport::Scratch scratch;
    const std::string folder = scratch.Path();  // ends with '/'
    std::vector<std::uint8_t> firmware;
    // Writes the firmware as fw.bin and packs it into `imageName`.
    bool PackImage(const std::vector<std::uint8_t>& bytes, const std::string& imageName = "fw.img");
};

using testsupport::Bin;  // FU_BIN_DIR + program

}  // namespace e2e
