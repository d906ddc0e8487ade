/*
 * Carries out imagepack's unpack and info jobs. ReadImageFile streams an archive's elements
 * through ReadImageArchive and keeps each usable payload as one raw record. UnpackToHex turns
 * those records back into Intel HEX text, recomputing the count byte and reporting bad checksums.
 * PrintImageInfo starts instead from the path: it loads the image through CFirmwareImage,
 * summarises records and contiguous address ranges, then builds a sector layout from
 * LastSectorOfCpu and reports sector images, the updater's refusal and warnings. No state is
 * shared; everything passes through arguments and the output stream.
 */
#include "ImagePack.h"

#include <cstdio>
#include <iomanip>
#include <memory>
#include <ostream>

#include "image/BinDataObj.h"
#include "image/DataObj.h"
#include "image/FirmwareImage.h"
#include "image/HexRecord.h"
#include "image/ImageArchive.h"
#include "image/ImageCheck.h"
#include "image/SectorLayout.h"
#include "protocol/CodeProtection.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string Hex32(std::uint32_t v) {
    char s[16];
    // The result is "0x" plus eight uppercase hex digits, 11 characters with the NUL, which fits
    // in 16.
    std::snprintf(s, sizeof s, "0x%08X", static_cast<unsigned>(v));
    return s;
}

}  // namespace

bool ReadImageFile(const std::string& path, ImageContents& contents, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = path + ": cannot open the file";
        return false;
    }
    CFileArchiveSource source(file);
    // Every element is counted. One that is null, invalid or yields no payload bytes is counted as
    // skipped and adds no record. `contents` is appended to, not cleared.
    const ArchiveResult result = ReadImageArchive(source, [&](const CBinDataObj* element) {
        ++contents.elements;
        std::uint8_t payload[CBinDataObj::kMaxPayload];
        int n = 0;
        if (element != nullptr && element->m_bValid != 0) element->GetPayload(payload, &n);
        if (n < 1) {
            ++contents.skipped;
            return;
        }
        contents.records.emplace_back(payload, payload + n);
    });
    // The file is closed before the result is examined, so every path after a successful open
    // closes it.
    std::fclose(file);
    // NoElements gets its own message, and every other non-Ok result is reported as a malformed
    // file.
    if (result == ArchiveResult::NoElements) {
        error = path + ": the image has no elements";
        return false;
    }
    if (result != ArchiveResult::Ok) {
        error = path + ": not a well-formed image file (truncated or unknown archive content)";
        return false;
    }
    return true;
}

std::string UnpackToHex(const ImageContents& contents, std::vector<std::string>& warnings) {
    std::string text;
    bool endWritten = false;
    for (std::size_t i = 0; i < contents.records.size(); ++i) {
        const Bytes& r = contents.records[i];
        // Fewer than 5 bytes cannot hold a count, a two-byte address, a type and a checksum. Such
        // a record is left out, with a warning numbered from 1.
        if (r.size() < 5) {
            warnings.push_back("record " + std::to_string(i + 1) + " holds only " +
                               std::to_string(r.size()) + " bytes; left out");
            continue;
        }
        // Rebuilt from what the updater uses: type, address and bytes 4..n-2.
        Bytes body(r.begin(), r.end() - 1);
        body[0] = static_cast<std::uint8_t>(r.size() - 5);
        std::uint8_t sum = 0;
        // Intel HEX bytes including the checksum sum to 0 modulo 256, so any other total means the
        // stored checksum was wrong.
        for (const auto b : r) sum = static_cast<std::uint8_t>(sum + b);
        if (r[0] != body[0] || sum != 0) {
            warnings.push_back("record " + std::to_string(i + 1) +
                               " had a wrong byte count or checksum; written corrected");
        }
        text += FormatHexRecord(body) + "\n";
        // Only the last record written counts. An end-of-file record (type 1) followed by others,
        // or no records at all, makes the standard ":00000001FF" line get appended.
        endWritten = body[3] == 1;
    }
    if (!endWritten) text += ":00000001FF\n";
    return text;
}

int LastSectorOfCpu(const std::string& cpu) {
    // Names are compared exactly, case included; main rejects a -1 result before any file is read.
    if (cpu == "lpc1768" || cpu == "lpc1788") return 29;
    if (cpu == "lpc1765") return 21;
    if (cpu == "lpc2364") return 10;
    return -1;
}

namespace {

// The data ranges of the records, in file order.
void PrintRanges(const std::vector<HexSegment>& ranges, std::uint64_t dataBytes,
                 std::ostream& out) {
    out << "data: " << dataBytes << " bytes in " << ranges.size() << " ranges (file order)\n";
    for (const HexSegment& r : ranges) {
        // The end address is inclusive: 0x00001000 with 32 bytes prints 0x0000101F. Ranges never
        // hold zero bytes, so the minus one cannot wrap.
        out << "  " << Hex32(r.address) << " - "
            << Hex32(r.address + static_cast<std::uint32_t>(r.bytes.size()) - 1) << "  "
            << r.bytes.size() << " bytes\n";
    }
}

// The records by kind and the address ranges their data covers, by the same
// address rule as the loader.
void PrintRecordSummary(const CFirmwareImage& image, const std::string& path, std::ostream& out) {
    std::size_t data = 0, extended = 0, ends = 0;
    std::vector<HexSegment> ranges;
    std::uint64_t dataBytes = 0;
    std::uint16_t upper = 0;
    // An extended linear address record sets the upper 16 address bits from data bytes 4 and 5 for
    // the records after it. Bytes 4,5 = 00,01 and a data record with address bytes 20,00 give
    // 0x00012000. Bytes past m_nLen are read as 0.
    for (const auto& record : image.Records()) {
        if (record->IsExtendedAddress()) {
            ++extended;
            upper =
                static_cast<std::uint16_t>(((record->m_nLen > 4 ? record->m_pData[4] : 0) << 8) |
                                           (record->m_nLen > 5 ? record->m_pData[5] : 0));
            continue;
        }
        if (record->IsEndOfFile()) {
            ++ends;
            continue;
        }
        ++data;
        const std::uint32_t address =
            (std::uint32_t{upper} << 16) |
            (std::uint32_t{record->m_nLen > 1 ? record->m_pData[1] : 0u} << 8) |
            (record->m_nLen > 2 ? record->m_pData[2] : 0u);
        const std::uint32_t n =
            record->m_nLen > 5 ? static_cast<std::uint32_t>(record->m_nLen - 5) : 0;
        // A record with no data still counts as a data record but adds no range.
        dataBytes += n;
        if (n == 0) continue;
        // Only a record starting exactly where the last range ends extends it; a gap, overlap or
        // backward jump starts a new range. Only the range sizes are used, so the zero-filled
        // bytes are never read.
        if (!ranges.empty() && ranges.back().address + ranges.back().bytes.size() == address) {
            ranges.back().bytes.resize(ranges.back().bytes.size() + n);
        } else {
            ranges.push_back({address, Bytes(n)});
        }
    }
    out << path << ": " << image.Records().size() << " records (" << data << " data, " << extended
        << " extended linear address, " << ends << " end of file)\n";
    PrintRanges(ranges, dataBytes, out);
}

// The sector images the updater would program for `cpu`, with the warnings
// an image earns; false when the updater refuses the image.
bool PrintSectorImages(CFirmwareImage& image, const std::string& path, const std::string& cpu,
                       std::ostream& out) {
    const int last = LastSectorOfCpu(cpu);
    CSectorLayout layout;
    // The layout must be set up before BuildSectorImages, which builds the sector images against
    // it. An empty refusal means the updater accepts the image.
    layout.SetupSectorLayout(last);
    image.BuildSectorImages(layout);
    out << "sector images for " << cpu << " (last sector " << last << "):\n";
    const std::string refusal = ImageRefusal(image, path, layout.FlashBytes(), "the " + cpu,
                                             "The updater refuses this image.");
    if (!refusal.empty()) {
        out << "error: " << refusal << "\n";
        return false;
    }
    std::uint64_t flashed = 0;
    for (const auto& sector : image.SectorImages()) {
        out << "  sector " << std::setw(2) << sector->m_nSector << "  "
            << Hex32(static_cast<std::uint32_t>(sector->m_nAddress)) << "  " << sector->m_nLen
            << " of " << layout.SectorSize(sector->m_nSector) << " bytes\n";
        flashed += static_cast<std::uint64_t>(sector->m_nLen);
    }
    out << "total: " << flashed << " bytes in " << image.SectorImages().size()
        << " sector images\n";
    // Sector 0 is copied into a 0xFF-filled buffer of the sector's size. The code read protection
    // word is then taken from that copy and its returned length.
    std::vector<std::uint8_t> sector0(static_cast<std::size_t>(layout.SectorSize(0)), 0xFF);
    std::uint32_t start = 0;
    const int length = image.GetSectorImage(sector0.data(), &start, 0);
    if (const CrpPattern* crp = FindCrpPattern(CrpWordOfSector0(sector0.data(), length))) {
        out << "warning: code read protection " << crp->name << " (" << Hex32(crp->value)
            << " at 0x000002FC): " << crp->effect
            << (crp->permanent ? "; the updater refuses this image unless allow_crp=yes" : "")
            << "\n";
    }
    if (image.BytesNotProgrammed() > 0) {
        out << "warning: " << image.BytesNotProgrammed()
            << " data bytes are not programmed (outside the flash, or after the end-of-file "
               "record)\n";
    }
    // Sector images that cover more bytes than the records hold contain gaps, and the difference
    // is reported as holes.
    if (flashed > image.DataBytes()) {
        out << "note: " << flashed - image.DataBytes()
            << " bytes of the sector images are holes between records, programmed as 0xFF\n";
    }
    return true;
}

}  // namespace

bool PrintImageInfo(const std::string& path, const std::string& cpu, std::ostream& out) {
    CFirmwareImage image;
    if (!image.LoadImageRecords(path)) {
        // The loader's reason, as the updater would show it, on one line.
        std::string line = image.LoadError().text;
        // Line breaks become spaces so the loader's reason prints on one line.
        for (auto& c : line) {
            if (c == '\r' || c == '\n') c = ' ';
        }
        out << "updater: " << line << "\n";
        return false;
    }

    PrintRecordSummary(image, path, out);
    // PrintRecordSummary always runs once the load succeeds; the result is whether the sector
    // images were accepted.
    return PrintSectorImages(image, path, cpu, out);
}
