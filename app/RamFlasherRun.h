#pragma once
// An update through the flashing program in the chip's RAM (opt-in:
// --ram-flasher, ram_flasher=yes): once the entry has the chip's boot ROM
// synchronised and unlocked and the image is loaded, the program is written
// to RAM and started, the line moves to the faster rate asked for, and the
// sectors that differ from the image are written; a whole-flash hash decides
// the success. It takes the line over from the step queue and runs on the
// link worker, one request per call of Step, so the worker's lock is held
// for one exchange at a time.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image/FirmwareImage.h"
#include "image/SectorLayout.h"
#include "link/LinkPort.h"
#include "platform/PortAddress.h"
#include "protocol/RamFlasherUpdate.h"

struct RamFlasherSettings {
    int lineBaud = 115200;            // the rate the boot ROM talks at
    int baud = 115200;                // the rate to try for the program's frames
    bool startFirmware = false;       // reset into the new firmware at the end
    bool restartIfUnchanged = false;  // and when nothing had to be written
};

class RamFlasherRun {
  public:
    using TraceFn = std::function<void(const std::string&)>;
    using ProgressFn = std::function<void(long done, long total)>;
    RamFlasherRun(ILinkPort& port, const platform::PortAddress& address,
                  const CSectorLayout& layout, const CFirmwareImage& image,
                  const RamFlasherSettings& settings, TraceFn trace, ProgressFn progress);
    ~RamFlasherRun();
    RamFlasherRun(const RamFlasherRun&) = delete;
    RamFlasherRun& operator=(const RamFlasherRun&) = delete;

    enum class Next { kMore, kSucceeded, kFailed };
    // One piece of the work (the program's load, one request). After
    // kSucceeded or kFailed the port is back at the boot ROM's rate.
    Next Step();
    const RamFlasherOutcome& Outcome() const;
    // Why it failed, for the technician; empty after a success.
    const std::string& FailureText() const { return m_failureText; }
    // The program was started and never answered: only a power cycle helps.
    bool SilentAfterGo() const { return m_silentAfterGo; }
    // The chip was reset into its firmware at the end.
    bool Started() const;
    // The bytes the plan puts in the flash from address 0 (its last sector
    // in use), for the report's hash of what was written.
    std::vector<std::uint8_t> ImageBytes() const;

  private:
    Next Fail(const std::string& text);
    void RestoreLine();

    ILinkPort& m_port;
    platform::PortAddress m_address;
    RamFlasherSettings m_settings;
    TraceFn m_trace;
    ProgressFn m_progress;
    RamFlasherPlan m_plan;
    RamFlasherInfo m_info;
    std::unique_ptr<RamFlasherLink> m_link;
    std::unique_ptr<RamFlasherUpdate> m_update;
    enum class Phase { kLoad, kReady, kBaud, kUpdate, kOver } m_phase = Phase::kLoad;
    std::string m_failureText;
    bool m_silentAfterGo = false;
    bool m_arm7 = false;
    RamFlasherOutcome m_none;
};

// The sectors an update leaves in the flash: the image's sector images
// (the vector table's checksum filled in), erased flash for the sectors
// the image does not use.
RamFlasherPlan RamFlasherPlanFor(const CSectorLayout& layout, const CFirmwareImage& image);
