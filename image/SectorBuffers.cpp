#include "image/SectorBuffers.h"

#include <algorithm>

SectorBuffers::SectorBuffers(const CSectorLayout& layout) {
    for (int k = 0; k < CSectorLayout::kSectorCount; ++k) {
        const int size = layout.SectorSize(k);
        if (size == 0 || !layout.IsEnabled(k)) continue;
        Sector sector;
        sector.index = k;
        sector.start = layout.SectorAddress(k);
        sector.size = size;
        m_sectors.push_back(std::move(sector));
    }
}

SectorBuffers::Sector* SectorBuffers::Find(std::uint64_t address) {
    auto holds = [address](const Sector* s) {
        return s != nullptr && address >= s->start &&
               address < std::uint64_t{s->start} + static_cast<std::uint64_t>(s->size);
    };
    if (holds(m_last)) return m_last;
    for (Sector& sector : m_sectors) {
        if (holds(&sector)) return m_last = &sector;
    }
    return nullptr;
}

bool SectorBuffers::Place(std::uint64_t address, std::uint8_t value) {
    Sector* sector = Find(address);
    if (sector == nullptr) return false;
    if (sector->bytes.empty()) {
        sector->bytes.assign(static_cast<std::size_t>(sector->size), 0xFF);
        sector->written.assign(static_cast<std::size_t>(sector->size), false);
    }
    const auto offset = static_cast<std::size_t>(address - sector->start);
    if (!sector->written[offset]) {
        sector->written[offset] = true;
        sector->bytes[offset] = value;
        sector->used = std::max(sector->used, static_cast<int>(offset) + 1);
    }
    return true;
}

std::vector<SectorBuffers::Sector*> SectorBuffers::Touched() {
    std::vector<Sector*> result;
    for (Sector& sector : m_sectors) {
        if (sector.used > 0) result.push_back(&sector);
    }
    return result;
}
