#include "image/FirmwareImage.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

#include "image/ImageArchive.h"
#include "image/SectorBuffers.h"

namespace {

constexpr const char* kContact = ",\r\nplease contact QUIL Electronics Co., Ltd.";

// Data bytes of a record: bytes 4 .. n-2 (the count byte is not trusted, so
// a record never hands out more than it holds).
int RecordDataLength(const CDataObj& record) { return record.m_nLen > 5 ? record.m_nLen - 5 : 0; }

}  // namespace

CFirmwareImage::CFirmwareImage() = default;

CFirmwareImage::~CFirmwareImage() = default;

int CFirmwareImage::Failed(const std::string& text) {
    m_loadError = {text, platform::kApplicationTitle, platform::MessageIcon::Information};
    return 0;
}

void CFirmwareImage::Clear() {
    m_records.clear();
    m_sectorImages.clear();
}

int CFirmwareImage::LoadImage(const std::string& path, const CSectorLayout& layout) {
    m_records.clear();
    if (!LoadImageRecords(path)) return 0;
    m_sectorImages.clear();
    BuildSectorImages(layout);
    m_records.clear();
    return 1;
}

int CFirmwareImage::LoadImageRecords(const std::string& path) {
    m_loadError = {};
    m_digest = {};
    if (path.empty()) return Failed("The file name is empty!");
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::path(path), ec)) {
        return Failed(path + " lost" + kContact);
    }

    // Records are taken out of each element as it is read, so the elements
    // (904 bytes each) never pile up in memory.
    std::list<std::unique_ptr<CDataObj>> records;
    ArchiveResult result = ArchiveResult::NoElements;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        ImageDigester digester;
        CFileArchiveSource source(file, &digester);
        std::uint8_t record[260];
        bool recordLost = false;
        result = ReadImageArchive(source, [&](const CBinDataObj* element) {
            if (element == nullptr || element->m_bValid == 0) return;
            int n = 0;
            element->GetPayload(record, &n);
            if (n < 1) return;
            auto obj = std::make_unique<CDataObj>();
            obj->SetData(record, n);
            if (obj->m_nLen == n) {
                records.push_back(std::move(obj));
            } else {
                recordLost = true;  // out of memory
            }
        });
        source.ReadRest();
        m_digest = digester.Finish();
        std::fclose(file);
        // A record that could not be kept would leave a hole in the flash.
        if (recordLost) result = ArchiveResult::Corrupt;
    }
    // A file that ends before its announced elements is rejected as a whole:
    // flashing the part that was read would leave the firmware incomplete
    // and still report success.
    if (result != ArchiveResult::Ok) return Failed(path + " file corruption" + kContact);
    m_records.splice(m_records.end(), records);
    return 1;
}

void CFirmwareImage::BuildSectorImages(const CSectorLayout& layout) {
    m_sectorImages.clear();
    m_nDataEnd = 0;
    m_nDataBytes = 0;
    m_nBytesNotProgrammed = 0;
    AssignFullAddresses();

    // Every data record up to the end-of-file record is placed by its
    // address, so records in any order, holes and records across a sector
    // end all give the flash the HEX file describes. A hole reads as 0xFF,
    // the value of erased flash, so the bytes after it in the same sector
    // are programmed too. Where two records give the same byte, the first
    // one in the file stands.
    SectorBuffers sectors(layout);
    for (const auto& record : m_records) {
        if (record->IsExtendedAddress()) continue;
        if (record->IsEndOfFile()) break;
        const int count = RecordDataLength(*record);
        const std::uint64_t address = static_cast<std::uint32_t>(record->m_nAddress);
        m_nDataBytes += static_cast<std::uint64_t>(count);
        if (count > 0)
            m_nDataEnd = std::max(m_nDataEnd, address + static_cast<std::uint64_t>(count));
        for (int i = 0; i < count; ++i) {
            if (!sectors.Place(address + static_cast<std::uint64_t>(i), record->m_pData[4 + i]))
                ++m_nBytesNotProgrammed;
        }
    }
    // Data after the end-of-file record is not part of the image.
    bool afterEnd = false;
    for (const auto& record : m_records) {
        if (afterEnd && !record->IsExtendedAddress() && !record->IsEndOfFile())
            m_nBytesNotProgrammed += static_cast<std::uint64_t>(RecordDataLength(*record));
        if (record->IsEndOfFile()) afterEnd = true;
    }

    for (const SectorBuffers::Sector* sector : sectors.Touched()) {
        auto image = std::make_unique<CDataObj>();
        image->SetData(sector->bytes.data(), sector->used);
        if (image->m_nLen != sector->used) {
            // Out of memory: an image without this sector would be flashed
            // incomplete, so nothing is kept.
            m_sectorImages.clear();
            m_nBytesNotProgrammed = m_nDataBytes;
            return;
        }
        image->m_nAddress = static_cast<int>(sector->start);
        image->m_nSector = sector->index;
        m_sectorImages.push_back(std::move(image));
    }
}

void CFirmwareImage::AssignFullAddresses() {
    // Each data record takes the upper bits of the last extended linear
    // address record before it.
    std::uint16_t upper = 0;
    for (auto& record : m_records) {
        if (record->IsExtendedAddress()) {
            const std::uint8_t hi = record->m_nLen > 4 ? record->m_pData[4] : 0;
            const std::uint8_t lo = record->m_nLen > 5 ? record->m_pData[5] : 0;
            upper = static_cast<std::uint16_t>((hi << 8) | lo);
        } else if (!record->IsEndOfFile()) {
            record->m_nAddress = record->RecordAddress() & 0xFFFF;
            record->SetUpperAddress(upper);
        }
    }
}

int CFirmwareImage::GetSectorImage(std::uint8_t* buffer, std::uint32_t* address, int sector) const {
    for (const auto& image : m_sectorImages) {
        if (image->m_nSector != sector) continue;
        if (buffer == nullptr || address == nullptr) return 0;
        if (image->m_nLen > 0)
            std::copy(image->m_pData.get(), image->m_pData.get() + image->m_nLen, buffer);
        *address = static_cast<std::uint32_t>(image->m_nAddress);
        return image->m_nLen;
    }
    return 0;
}

bool CFirmwareImage::HasSectorImage(int sector) const {
    for (const auto& image : m_sectorImages) {
        if (image->m_nSector == sector) return true;
    }
    return false;
}
