#include "image/ImagePacking.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "image/BinDataObj.h"
#include "image/HexRecord.h"
#include "image/ImageArchive.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string LowerExtension(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string extension = path.substr(dot);
    for (auto& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

bool StartsLikeImageFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::uint8_t head[kArchiveHeadBytes];
    in.read(reinterpret_cast<char*>(head), sizeof head);
    return StartsLikeImageArchive(head, static_cast<std::size_t>(in.gcount()));
}

}  // namespace

std::vector<std::uint8_t> PackImage(const std::vector<HexSegment>& segments, std::mt19937& random) {
    std::vector<Bytes> records;
    int upper = -1;
    auto setUpper = [&](std::uint32_t u) {
        const std::uint8_t b[2] = {static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u)};
        records.push_back(MakeHexRecord(4, 0, b, 2));
        upper = static_cast<int>(u);
    };
    for (const HexSegment& segment : segments) {
        std::size_t pos = 0;
        while (pos < segment.bytes.size()) {
            const std::uint32_t address = segment.address + static_cast<std::uint32_t>(pos);
            const std::size_t n = std::min<std::size_t>(kPackRecordData - address % kPackRecordData,
                                                        segment.bytes.size() - pos);
            if (static_cast<int>(address >> 16) != upper) setUpper(address >> 16);
            records.push_back(MakeHexRecord(0, static_cast<std::uint16_t>(address),
                                            segment.bytes.data() + pos, n));
            pos += n;
        }
    }
    if (upper < 0) setUpper(0);  // an image without data still names its base
    records.push_back(MakeHexRecord(1, 0, nullptr, 0));

    std::vector<std::unique_ptr<CBinDataObj>> elements;
    std::vector<const CBinDataObj*> pointers;
    elements.reserve(records.size());
    for (const Bytes& r : records) {
        elements.push_back(std::make_unique<CBinDataObj>(random));
        elements.back()->SetPayload(r.data(), static_cast<int>(r.size()));
        pointers.push_back(elements.back().get());
    }
    return EncodeImageArchive(pointers);
}

ImageInputKind DetectImageInputKind(const std::string& path, bool addressGiven) {
    const std::string extension = LowerExtension(path);
    if (extension == ".hex" || extension == ".ihex") return ImageInputKind::kIntelHex;
    if (StartsLikeImageFile(path)) return ImageInputKind::kImageFile;
    if (extension == ".bin" || addressGiven) return ImageInputKind::kBinary;
    return ImageInputKind::kUnknown;
}

bool ReadPackInput(const std::string& path, bool binary, std::uint32_t address,
                   std::vector<HexSegment>& segments, std::string& error, ImageDigest* digest) {
    segments.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot read the file (" + std::strerror(errno) + ")";
        return false;
    }
    const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        error = path + ": cannot read the file";
        return false;
    }
    if (digest != nullptr)
        *digest = DigestOf(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    if (binary) {
        if (std::uint64_t{address} + content.size() > 0x100000000ULL) {
            error = path + ": the data would reach beyond the 32-bit address space";
            return false;
        }
        if (!content.empty()) segments.push_back({address, Bytes(content.begin(), content.end())});
    } else if (!content.empty() && !ParseIntelHex(content, path, segments, error)) {
        return false;
    }
    std::size_t dataBytes = 0;
    for (const auto& segment : segments) dataBytes += segment.bytes.size();
    if (dataBytes == 0) {
        error = path + ": holds no data (" +
                (content.empty() ? "the file is empty" : "no data record before its end") +
                "); an image needs at least one byte to program";
        return false;
    }
    return true;
}
