#include "app/RamFlasherRun.h"

#include "flasher/FlasherImages.h"
#include "protocol/Programming.h"
#include "protocol/RamProgramLoader.h"

namespace {

// The program's first frame after the go; then it is asked.
constexpr int kReadyMs = 3000;
// The ARM7 layout (the LPC23xx) runs the ARM7TDMI build.
constexpr int kArm7LastSector = 10;

}  // namespace

RamFlasherPlan RamFlasherPlanFor(const CSectorLayout& layout, const CFirmwareImage& image) {
    RamFlasherPlan plan;
    for (int i = 0; i <= layout.LastSector(); ++i) {
        const int size = layout.SectorSize(i);
        if (size <= 0) continue;
        SectorTarget sector;
        sector.address = layout.SectorAddress(i);
        sector.bytes.assign(static_cast<std::size_t>(size), 0xFF);
        if (layout.IsEnabled(i) && image.HasSectorImage(i)) {
            std::uint32_t address = sector.address;
            image.GetSectorImage(sector.bytes.data(), &address, i);
            if (i == 0) FillSector0Checksum(layout, sector.bytes.data());
        }
        plan.sectors.push_back(std::move(sector));
    }
    return plan;
}

RamFlasherRun::RamFlasherRun(ILinkPort& port, const platform::PortAddress& address,
                             const CSectorLayout& layout, const CFirmwareImage& image,
                             const RamFlasherSettings& settings, TraceFn trace, ProgressFn progress)
    : m_port(port),
      m_address(address),
      m_settings(settings),
      m_trace(std::move(trace)),
      m_progress(std::move(progress)),
      m_plan(RamFlasherPlanFor(layout, image)) {
    m_plan.startFirmware = settings.startFirmware;
    m_plan.startIfUnchanged = settings.restartIfUnchanged;
    m_none.sectors = static_cast<int>(m_plan.sectors.size());
    m_arm7 = layout.LastSector() == kArm7LastSector;
}

RamFlasherRun::~RamFlasherRun() = default;

const RamFlasherOutcome& RamFlasherRun::Outcome() const {
    return m_update ? m_update->Outcome() : m_none;
}

bool RamFlasherRun::Started() const {
    const RamFlasherOutcome& outcome = Outcome();
    return outcome.ok && outcome.started;
}

std::vector<std::uint8_t> RamFlasherRun::ImageBytes() const {
    std::vector<std::uint8_t> bytes;
    for (const SectorTarget& s : m_plan.sectors)
        bytes.insert(bytes.end(), s.bytes.begin(), s.bytes.end());
    while (!bytes.empty() && bytes.back() == 0xFF) bytes.pop_back();
    return bytes;
}

void RamFlasherRun::RestoreLine() {
    if (m_link && m_link->Baud() != m_settings.lineBaud) {
        m_port.Open(m_address, LineSettings{m_settings.lineBaud, 'N', 8, 1});
    }
}

RamFlasherRun::Next RamFlasherRun::Fail(const std::string& text) {
    m_failureText = text;
    if (m_trace) m_trace("flashing program: " + text);
    RestoreLine();
    m_phase = Phase::kOver;
    return Next::kFailed;
}

RamFlasherRun::Next RamFlasherRun::Step() {
    switch (m_phase) {
        case Phase::kLoad: {
            const RamProgramLoad load = LoadAndStartRamProgram(m_port, FlasherImageFor(m_arm7),
                                                               m_settings.lineBaud, m_trace);
            if (!load.started) return Fail(load.problem);
            m_link = std::make_unique<RamFlasherLink>(
                m_port, m_address, LineSettings{m_settings.lineBaud, 'N', 8, 1}, m_trace);
            m_phase = Phase::kReady;
            return Next::kMore;
        }
        case Phase::kReady:
            if (!m_link->WaitReady(kReadyMs, &m_info)) {
                m_silentAfterGo = true;
                return Fail("the program did not answer after it was started");
            }
            if (m_trace) {
                m_trace("flashing program: running, CPU clock " + std::to_string(m_info.cpuKhz) +
                        " kHz, UART at " + std::to_string(m_info.baud) + " baud, flash " +
                        std::to_string(m_info.flashSize / 1024) + " KB");
            }
            m_phase = m_settings.baud != m_settings.lineBaud ? Phase::kBaud : Phase::kUpdate;
            return Next::kMore;
        case Phase::kBaud: {
            const int baud = m_link->ChangeBaud(m_settings.baud);
            if (baud == 0) {
                m_silentAfterGo = true;
                return Fail("the program stopped answering after the change of the line's rate");
            }
            if (m_trace) m_trace("flashing program: line at " + std::to_string(baud) + " baud");
            m_phase = Phase::kUpdate;
            return Next::kMore;
        }
        case Phase::kUpdate:
            if (!m_update) {
                m_update = std::make_unique<RamFlasherUpdate>(*m_link, m_info, m_plan, m_progress,
                                                              m_trace);
            }
            if (m_update->Step()) return Next::kMore;
            if (!m_update->Outcome().ok) return Fail(m_update->Outcome().problem);
            RestoreLine();
            m_phase = Phase::kOver;
            return Next::kSucceeded;
        case Phase::kOver:
            break;
    }
    return m_failureText.empty() ? Next::kSucceeded : Next::kFailed;
}
