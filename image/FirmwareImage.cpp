#include "image/FirmwareImage.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

#include "image/ImageArchive.h"

namespace {

constexpr const char* kContact = ",\r\nplease contact QUIL Electronics Co., Ltd.";

// Data bytes of a record: bytes 4 .. n-2 (the count byte is not trusted, so
// a record never hands out more than it holds).
int RecordDataLength(const CDataObj& record) { return record.m_nLen > 5 ? record.m_nLen - 5 : 0; }

}  // namespace

// The record list in positions: takes give exactly the result of walking
// the list from its head (the first end-of-file record or the first data
// record at the address, whichever comes first; extended address records
// before it are removed), in logarithmic instead of linear time.
struct CFirmwareImage::RecordIndex {
    using Position = std::list<std::unique_ptr<CDataObj>>::iterator;
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    std::vector<Position> at;  // list position of record i
    // Data records sorted by (address, i); next[k] counts the taken records
    // of the group that starts at k (records of one address go in order).
    std::vector<std::pair<std::uint32_t, std::size_t>> data;
    std::vector<std::uint32_t> next;
    std::vector<std::size_t> ends, extended;  // ascending; heads below
    std::size_t endHead = 0, extendedHead = 0;

    explicit RecordIndex(std::list<std::unique_ptr<CDataObj>>& records) {
        at.reserve(records.size());
        data.reserve(records.size());
        for (auto it = records.begin(); it != records.end(); ++it) {
            const std::size_t i = at.size();
            at.push_back(it);
            if ((*it)->IsExtendedAddress()) {
                extended.push_back(i);
            } else if ((*it)->IsEndOfFile()) {
                ends.push_back(i);
            } else {
                data.emplace_back(static_cast<std::uint32_t>((*it)->m_nAddress), i);
            }
        }
        std::sort(data.begin(), data.end());
        next.assign(data.size(), 0);
    }
};

CFirmwareImage::CFirmwareImage(platform::IMessageBox& box) : m_box(box) {}

CFirmwareImage::~CFirmwareImage() = default;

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
    if (m_bRejected) {
        m_box.ShowMessage(path + " file corruption" + kContact, platform::kApplicationTitle,
                          platform::MessageIcon::Information);
        return 0;
    }
    return 1;
}

int CFirmwareImage::LoadImageRecords(const std::string& path) {
    if (path.empty()) {
        m_box.ShowMessage("The file name is empty!", platform::kApplicationTitle,
                          platform::MessageIcon::Information);
        return 0;
    }
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::path(path), ec)) {
        m_box.ShowMessage(path + " lost" + kContact, platform::kApplicationTitle,
                          platform::MessageIcon::Information);
        return 0;
    }

    // Records are taken out of each element as it is read, so the elements
    // (904 bytes each) never pile up in memory.
    std::list<std::unique_ptr<CDataObj>> records;
    ArchiveResult result = ArchiveResult::NoElements;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        CFileArchiveSource source(file);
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
        std::fclose(file);
        // A record that could not be kept would leave a hole in the flash.
        if (recordLost) result = ArchiveResult::Corrupt;
    }
    // A file that ends before its announced elements is rejected as a whole:
    // flashing the part that was read would leave the firmware incomplete
    // and still report success.
    if (result != ArchiveResult::Ok) {
        m_box.ShowMessage(path + " file corruption" + kContact, platform::kApplicationTitle,
                          platform::MessageIcon::Information);
        return 0;
    }
    m_records.splice(m_records.end(), records);
    return 1;
}

void CFirmwareImage::BuildSectorImages(const CSectorLayout& layout) {
    m_bRejected = false;
    // Full addresses: each data record takes the upper bits of the last
    // extended linear address record before it.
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

    m_index = std::make_unique<RecordIndex>(m_records);
    struct IndexScope {
        std::unique_ptr<RecordIndex>& index;
        ~IndexScope() { index.reset(); }
    } scope{m_index};

    std::uint32_t start = 0;
    std::vector<std::uint8_t> buffer;
    for (int k = 0; k < CSectorLayout::kSectorCount; ++k) {
        const int size = layout.SectorSize(k);
        if (size == 0) continue;
        if (layout.IsEnabled(k)) {
            buffer.assign(static_cast<std::size_t>(size), 0xFF);
            const int collected = CollectSectorImage(start, buffer.data(), size);
            if (collected < 0) {
                m_bRejected = true;
                m_sectorImages.clear();
                return;
            }
            if (collected > 0) {
                auto image = std::make_unique<CDataObj>();
                image->SetData(buffer.data(), collected);
                if (image->m_nLen != collected) {
                    // Out of memory: an image without this sector would be
                    // flashed incomplete, so nothing is kept.
                    m_bRejected = true;
                    m_sectorImages.clear();
                    return;
                }
                image->m_nAddress = static_cast<int>(start);
                image->m_nSector = k;
                m_sectorImages.push_back(std::move(image));
            }
        }
        start += static_cast<std::uint32_t>(size);
    }
}

int CFirmwareImage::CollectSectorImage(std::uint32_t start, std::uint8_t* buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    int filled = 0;
    std::uint32_t address = start;
    // The first take always happens, so an end-of-file record at the head of
    // the list is consumed by the next sector's take.
    for (;;) {
        const std::unique_ptr<CDataObj> record = TakeRecordAt(address);
        if (!record) break;
        const int count = RecordDataLength(*record);
        // A record that runs past the sector's end rejects the image rather
        // than being cut: the next sector starts inside that record, so no
        // record would start it and its data would silently go unflashed.
        if (count > size - filled) return -1;
        for (int i = 0; i < count; ++i) buffer[filled + i] = record->m_pData[4 + i];
        filled += count;
        address += static_cast<std::uint32_t>(count);
        if (filled >= size || m_records.empty() || m_records.front()->IsEndOfFile()) break;
    }
    return filled;
}

std::unique_ptr<CDataObj> CFirmwareImage::TakeRecordAt(std::uint32_t address) {
    if (m_index) return TakeIndexedRecordAt(address);
    for (auto it = m_records.begin(); it != m_records.end();) {
        CDataObj& record = **it;
        if (record.IsExtendedAddress()) {
            it = m_records.erase(it);
        } else if (record.IsEndOfFile()) {
            m_records.erase(it);
            return nullptr;
        } else if (static_cast<std::uint32_t>(record.m_nAddress) == address) {
            std::unique_ptr<CDataObj> taken = std::move(*it);
            m_records.erase(it);
            return taken;
        } else {
            ++it;
        }
    }
    return nullptr;
}

std::unique_ptr<CDataObj> CFirmwareImage::TakeIndexedRecordAt(std::uint32_t address) {
    RecordIndex& x = *m_index;
    std::size_t group = RecordIndex::kNone;
    std::size_t dataAt = RecordIndex::kNone;
    const auto first =
        std::lower_bound(x.data.begin(), x.data.end(), std::make_pair(address, std::size_t{0}));
    if (first != x.data.end() && first->first == address) {
        group = static_cast<std::size_t>(first - x.data.begin());
        const std::size_t k = group + x.next[group];
        if (k < x.data.size() && x.data[k].first == address) dataAt = x.data[k].second;
    }
    const std::size_t endAt = x.endHead < x.ends.size() ? x.ends[x.endHead] : RecordIndex::kNone;
    const std::size_t stop = std::min(dataAt, endAt);

    while (x.extendedHead < x.extended.size() && x.extended[x.extendedHead] < stop) {
        m_records.erase(x.at[x.extended[x.extendedHead++]]);
    }
    if (stop == RecordIndex::kNone) return nullptr;
    if (stop == endAt) {
        m_records.erase(x.at[endAt]);
        ++x.endHead;
        return nullptr;
    }
    std::unique_ptr<CDataObj> taken = std::move(*x.at[dataAt]);
    m_records.erase(x.at[dataAt]);
    ++x.next[group];
    return taken;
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
