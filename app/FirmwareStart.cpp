#include "app/FirmwareStart.h"

#include <cstdio>
#include <memory>

namespace {

std::uint32_t WordAt(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

}  // namespace

std::string QueueGo(COrderQueue& queue, const CSectorLayout& layout,
                    const std::vector<std::uint8_t>& vectors) {
    // The ARM7's reset vector is the instruction at 0; a Cortex-M part
    // starts at its reset handler, in Thumb mode.
    const bool arm7 = layout.LastSector() == 10;
    std::string go = "G 0 A";
    if (!arm7 && vectors.size() >= 8) {
        char text[40];
        std::snprintf(text, sizeof text, "G %u T", WordAt(vectors, 4) & ~1u);
        go = text;
    }
    auto step = std::make_unique<COrderObj>();
    step->m_kind = StepKind::kGo;
    step->SetSendText((go + "\r\n").c_str());
    step->SetExpect("0");
    step->m_nReplyLines = 2;
    queue.push_back(std::move(step));
    return go;
}
