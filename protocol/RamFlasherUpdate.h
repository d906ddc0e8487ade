#pragma once
// An update through the flashing program in the chip's RAM: the hash of
// every sector compared with the image's, only the sectors that differ
// erased and written (compressed), the vector table's sector erased first
// and written last whenever anything changes, and at the end one hash over
// the whole flash compared with the image's: a success means the whole
// image is in the flash and nothing else.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "protocol/RamFlasherLink.h"

// What one sector must hold afterwards: the image's bytes (padded with the
// erased value), or erased flash for a sector the image does not use.
struct SectorTarget {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> bytes;
};

struct RamFlasherPlan {
    std::vector<SectorTarget> sectors;  // every sector of the flash, in order
    bool compareOnly = false;           // hashes only: report, write nothing
    bool startFirmware = false;         // reset into the firmware at the end
    bool startIfUnchanged = false;      // also when every sector held the image
};

struct RamFlasherOutcome {
    bool ok = false;
    bool unchanged = false;  // every sector already held the image
    int sectors = 0;
    int sectorsUnchanged = 0;
    long bytesWritten = 0;  // image bytes copied into the flash
    long bytesSent = 0;     // compressed bytes carried by the writes
    bool started = false;   // the chip was reset into its firmware
    std::string problem;    // what went wrong, when not ok
};

using RamFlasherProgress = std::function<void(long done, long total)>;

// The update a request at a time, for a caller that must get its thread
// back between requests (the link worker's ticks).
class RamFlasherUpdate {
  public:
    RamFlasherUpdate(RamFlasherLink& link, const RamFlasherInfo& info, RamFlasherPlan plan,
                     RamFlasherProgress progress, std::function<void(const std::string&)> trace);
    ~RamFlasherUpdate();
    RamFlasherUpdate(const RamFlasherUpdate&) = delete;
    RamFlasherUpdate& operator=(const RamFlasherUpdate&) = delete;
    // The next request; false once the update is over (Outcome tells how).
    bool Step();
    const RamFlasherOutcome& Outcome() const;

  private:
    class Updater;
    RamFlasherPlan m_plan;
    RamFlasherProgress m_progress;
    std::function<void(const std::string&)> m_trace;
    std::unique_ptr<Updater> m_updater;
    RamFlasherOutcome m_failed;
};

// The whole update in one call.

RamFlasherOutcome RunRamFlasherUpdate(RamFlasherLink& link, const RamFlasherInfo& info,
                                      const RamFlasherPlan& plan,
                                      const RamFlasherProgress& progress,
                                      const std::function<void(const std::string&)>& trace);
