#pragma once
// The programming queue: whole-flash prepare and erase, then every sector
// image loaded into the microcontroller's RAM as UU-encoded lines with
// checksums and copied from RAM to flash; sector 0 goes last.
#include <cstdint>
#include <functional>

#include "image/FirmwareImage.h"
#include "image/SectorLayout.h"
#include "link/OrderObj.h"

// Bytes in one UU data line.
inline constexpr int kUuLineBytes = 45;
// Data lines between two checksums.
inline constexpr int kLinesPerChecksum = 20;

// Time the bootloader may stay silent on top of the step time-out while it
// carries out `step`: an erase takes about 100 ms a sector on LPC17xx and
// LPC23xx parts, allowed four times over; 0 for every other step.
int FlashBusyAllowanceMs(const COrderObj& step);

// Bytes from flash address 0 that a compare or a read-back cannot judge
// while the bootloader runs: the boot ROM maps its own vectors over them
// (64 on the LPC2364, and the 256 that tools leave out on the Cortex parts).
std::uint32_t BootRomMappedBytes(const CSectorLayout& layout);

class CProgrammingQueue {
  public:
    using ProgressFn = std::function<void(long)>;
    using TraceFn = std::function<void(const char*)>;

    // Where the sector images come from (CFirmwareImage, or a test's table).
    struct SectorImageSource {
        std::function<int(std::uint8_t* buffer, std::uint32_t* address, int sector)> get;
        std::function<bool(int sector)> has;
    };

    // Appends to `queue`, for a copy of `layout` taken now.
    CProgrammingQueue(COrderQueue& queue, const CSectorLayout& layout);

    // The whole programming phase (sectors 1..49 in ascending order, sector 0
    // last). `progress` receives the build progress (percent x 10000); it may
    // be empty. Returns 1, or -1 when a sector could not be queued (what was
    // queued so far stays).
    int BuildProgrammingQueue(const CFirmwareImage& image, bool skipFullErase,
                              const ProgressFn& progress);
    int BuildProgrammingQueue(const SectorImageSource& images, bool skipFullErase,
                              const ProgressFn& progress);

    // "P first last", "E first last" and, unless last is 10, "U 49288".
    void PrepareEraseAll(int first, int last);
    // RAM loads and copies for one sector image; 1, or -1 when a chunk
    // cannot be queued.
    int WriteToSector(const std::uint8_t* data, int length, std::uint32_t flashAddress, int sector);
    // One RAM load and, when due, its prepare and copy. A chunk shorter than
    // the RAM buffer is padded with 0xFF to it, so the copy never takes stale
    // RAM into flash. 1, or -1 for bad arguments.
    int WriteToSector2(const std::uint8_t* chunk, int length, std::uint32_t copyAddress, int sector,
                       int copyNow);
    // The data lines of one RAM load (each line's raw bytes ride along as
    // the step's data), with a checksum after every 20 lines and the last.
    void QueueDataLines(const std::uint8_t* data, int length);
    // After each copy, compare the flash with the RAM it came from ("M").
    // The lowest flash bytes are left out: the boot ROM maps its own vectors
    // over them while it runs, so a compare there reports a difference
    // although the flash is right.
    void SetVerify(bool verify) { m_bVerify = verify; }
    // RAM loads of up to 16 KB and 4 KB copies where the CPU allows them (fewer waits for
    // a reply per KB on a link with latency).
    void SetLargeBlocks(bool large) { m_layout.SetLargeBlocks(large); }
    // Bytes from flash address 0 that no compare covers (0 without verify).
    std::uint32_t UnverifiedLowBytes() const;
    // Lines for the trace channel (the vector checksum filled in); may be empty.
    void SetTrace(TraceFn trace) { m_trace = std::move(trace); }
    // Before the writes, when no whole-flash erase was queued: a blank check
    // of every sector, each followed by the prepare and erase of that sector
    // that the reply dispatcher drops when the sector is blank.
    void QueueBlankChecks(int last);
    // Appends one step; see the .cpp for the expected reply.
    void SendIspCommand(StepKind kind, const std::uint8_t* rawData, int rawLength, const char* text,
                        int textLength, int expectOK, int replyLines);

  private:
    void QueueCompare(std::uint32_t flashAddress, std::uint32_t ramAddress, int count);
    // "P first last", "E first last", then "U 49288" when `unlockAfter`.
    void QueuePrepareErase(int first, int last, bool unlockAfter);
    // Sector 0 with its vector checksum; the block at flash address 0 is the
    // last copy of the run.
    int WriteSector0(const SectorImageSource& images, std::uint32_t address);
    void Trace(const char* text) const {
        if (m_trace) m_trace(text);
    }

    COrderQueue& m_queue;
    CSectorLayout m_layout;
    bool m_bVerify = false;
    TraceFn m_trace;
};

// Word 7 of the vector table := minus the sum of words 0..6 (little-endian),
// so that the first eight words add up to 0. `buffer` holds at least 32 bytes.
void SetVectorChecksum(std::uint8_t* buffer);

// Whether the first eight words of `flash` add up to 0, so that the boot ROM
// starts the code; false when fewer than 32 bytes are given.
bool VectorChecksumValid(const std::vector<std::uint8_t>& flash);

// The ARM7 parts' valid-code word: word 5 := minus the sum of the other
// seven vectors when the eight do not add up to 0. True when it changed.
bool SetArm7VectorChecksum(std::uint8_t* buffer);

// The valid-code word of sector 0's image (at least 32 bytes) as the
// programming writes it: word 7 on the Cortex-M layouts, word 5 on the ARM7
// layout (L = 10). True when the ARM7 word had to change.
bool FillSector0Checksum(const CSectorLayout& layout, std::uint8_t* buffer);
