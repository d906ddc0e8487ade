#include "image/ImageArchive.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

constexpr std::uint16_t kNullTag = 0x0000;
constexpr std::uint16_t kNewClassTag = 0xFFFF;
constexpr std::uint16_t kClassReference = 0x8001;  // class entry 1: the element class
constexpr std::uint16_t kSchema = 0;
constexpr std::string_view kClassName = "CBinDataObj";

bool ReadExact(CArchiveSource& source, std::uint8_t* out, std::size_t size) {
    while (size > 0) {
        const std::size_t got = source.ReadSome(out, size);
        if (got == 0) return false;
        out += got;
        size -= got;
    }
    return true;
}

bool ReadU16(CArchiveSource& source, std::uint16_t& value) {
    std::uint8_t b[2];
    if (!ReadExact(source, b, 2)) return false;
    value = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    return true;
}

bool ReadU32(CArchiveSource& source, std::uint32_t& value) {
    std::uint8_t b[4];
    if (!ReadExact(source, b, 4)) return false;
    value = b[0] | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) |
            (std::uint32_t{b[3]} << 24);
    return true;
}

void PutU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// The class introduction: schema and name must be exactly the element's.
bool ReadClassEntry(CArchiveSource& source) {
    std::uint16_t schema = 0;
    std::uint16_t nameLength = 0;
    if (!ReadU16(source, schema) || schema != kSchema) return false;
    if (!ReadU16(source, nameLength) || nameLength != kClassName.size()) return false;
    char name[kClassName.size()];
    if (!ReadExact(source, reinterpret_cast<std::uint8_t*>(name), sizeof name)) return false;
    return std::string_view(name, sizeof name) == kClassName;
}

}  // namespace

bool CFileArchiveSource::Fill() {
    if (m_file == nullptr) return false;
    m_len = std::fread(m_buffer, 1, sizeof m_buffer, m_file);
    m_pos = 0;
    if (m_digester != nullptr) {
        m_digester->Add(m_buffer, m_len);
        if (m_len == 0 && std::ferror(m_file)) m_digester->Fail();
    }
    return m_len > 0;
}

void CFileArchiveSource::ReadRest() {
    while (Fill()) {
    }
}

std::size_t CFileArchiveSource::ReadSome(std::uint8_t* out, std::size_t size) {
    if (m_pos == m_len && !Fill()) return 0;
    const std::size_t n = std::min(size, m_len - m_pos);
    std::memcpy(out, m_buffer + m_pos, n);
    m_pos += n;
    return n;
}

std::size_t CMemoryArchiveSource::ReadSome(std::uint8_t* out, std::size_t size) {
    if (m_data == nullptr) return 0;
    const std::size_t n = std::min(size, m_size - m_pos);
    if (n > 0) std::memcpy(out, m_data + m_pos, n);
    m_pos += n;
    return n;
}

ArchiveResult ReadImageArchive(CArchiveSource& source,
                               const std::function<void(const CBinDataObj*)>& onElement) {
    std::uint16_t shortCount = 0;
    if (!ReadU16(source, shortCount)) return ArchiveResult::Corrupt;
    std::uint32_t count = shortCount;
    if (shortCount == 0xFFFF && !ReadU32(source, count)) return ArchiveResult::Corrupt;
    if (count == 0) return ArchiveResult::NoElements;

    // One element object, reused: the count may claim billions.
    CBinDataObj element{CBinDataObj::Unfilled{}};
    std::uint8_t stored[CBinDataObj::kStoredSize];
    bool classKnown = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint16_t tag = 0;
        if (!ReadU16(source, tag)) return ArchiveResult::Corrupt;
        if (tag == kNullTag) {
            onElement(nullptr);
            continue;
        }
        if (tag == kNewClassTag) {
            if (!ReadClassEntry(source)) return ArchiveResult::Corrupt;
            classKnown = true;
        } else if (tag != kClassReference || !classKnown) {
            return ArchiveResult::Corrupt;
        }
        if (!ReadExact(source, stored, sizeof stored)) return ArchiveResult::Corrupt;
        element.Deserialize(stored);
        onElement(&element);
    }
    return ArchiveResult::Ok;
}

std::vector<std::uint8_t> EncodeImageArchive(const std::vector<const CBinDataObj*>& elements) {
    std::vector<std::uint8_t> out;
    const std::size_t count = elements.size();
    if (count < 0xFFFF) {
        PutU16(out, static_cast<std::uint16_t>(count));
    } else {
        PutU16(out, 0xFFFF);
        PutU16(out, static_cast<std::uint16_t>(count));
        PutU16(out, static_cast<std::uint16_t>(count >> 16));
    }
    bool classWritten = false;
    std::uint8_t stored[CBinDataObj::kStoredSize];
    for (const CBinDataObj* element : elements) {
        if (element == nullptr) {
            PutU16(out, kNullTag);
            continue;
        }
        if (!classWritten) {
            PutU16(out, kNewClassTag);
            PutU16(out, kSchema);
            PutU16(out, static_cast<std::uint16_t>(kClassName.size()));
            out.insert(out.end(), kClassName.begin(), kClassName.end());
            classWritten = true;
        } else {
            PutU16(out, kClassReference);
        }
        element->Serialize(stored);
        out.insert(out.end(), stored, stored + sizeof stored);
    }
    return out;
}

bool StartsLikeImageArchive(const std::uint8_t* head, std::size_t size) {
    std::vector<std::uint8_t> entry;
    PutU16(entry, kNewClassTag);
    PutU16(entry, kSchema);
    PutU16(entry, static_cast<std::uint16_t>(kClassName.size()));
    entry.insert(entry.end(), kClassName.begin(), kClassName.end());
    const std::uint8_t* end = head + std::min(size, kArchiveHeadBytes);
    return std::search(head, end, entry.begin(), entry.end()) != end;
}
