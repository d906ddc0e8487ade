#include "protocol/WrittenFlash.h"

#include <algorithm>

#include "protocol/Programming.h"

std::vector<std::uint8_t> WrittenFlash(const CFirmwareImage& image, const CSectorLayout& layout) {
    std::vector<std::uint8_t> flash;
    for (int sector = 0; sector < CSectorLayout::kSectorCount; ++sector) {
        const int size = layout.SectorSize(sector);
        if (size == 0 || !layout.IsEnabled(sector) || !image.HasSectorImage(sector)) continue;
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size), 0xFF);
        std::uint32_t address = 0;
        int length = std::clamp(image.GetSectorImage(buffer.data(), &address, sector), 0, size);
        if (sector == 0 && size >= 32) {
            // As the programming writes sector 0; the checksum word is written
            // even when the image's data end before it.
            FillSector0Checksum(layout, buffer.data());
            length = std::max(length, 32);
        }
        const std::size_t end = address + static_cast<std::size_t>(length);
        if (flash.size() < end) flash.resize(end, 0xFF);
        std::copy(buffer.begin(), buffer.begin() + length, flash.begin() + address);
    }
    return flash;
}
