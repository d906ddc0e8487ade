#include "ui/console/ImageInput.h"

#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

#include "image/ImagePacking.h"
#include "image/VectorTable.h"
#include "ui/console/PrivateTemp.h"

namespace fs = std::filesystem;

namespace {

constexpr const char kNothingSent[] = " Nothing was sent to the PLC.";
constexpr const char kRawAsIsHint[] = " Give --raw-image-as-is to write it as it is.";

bool IsPlainName(const std::string& name) {
    return name.find_first_of("/\\") == std::string::npos && name != "." && name != "..";
}

bool IsFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

}  // namespace

CImageInput::~CImageInput() {
    if (m_tempFolder.empty()) return;
    std::error_code ec;
    fs::remove_all(m_tempFolder, ec);
}

PreflightResult CImageInput::Prepare(const std::string& given, const std::string& programFolder,
                                     bool hasAddress, std::uint32_t address, bool rawAsIs,
                                     const ApprovalPolicy& approval) {
    m_imageFile = given;
    const bool inFolder = IsPlainName(given) && IsFile(programFolder + given);
    fs::path path = inFolder ? fs::path(programFolder + given) : fs::path(given);
    m_reportName = given;
    m_reportPath = path.string();
    if (!inFolder) {
        if (!IsFile(path)) {
            // The run's own check ends it with "The file: ... does not exist!";
            // this line says where the file was looked for.
            std::error_code ec;
            const std::string here = fs::current_path(ec).string();
            std::fprintf(stderr,
                         "flashupdate-cli: --image %s: no such file in the program folder %s "
                         "nor from the current folder %s\n",
                         given.c_str(), programFolder.c_str(), here.c_str());
            return {};
        }
        std::error_code ec;
        path = fs::absolute(path, ec).lexically_normal();
        m_imageFile = m_reportName = m_reportPath = path.string();
    }

    const ImageInputKind kind = DetectImageInputKind(path.string(), hasAddress);
    if (hasAddress && kind != ImageInputKind::kBinary)
        return {kExitBadSetup, "--address is for a raw binary, but " + path.string() + " is " +
                                   (kind == ImageInputKind::kIntelHex ? "Intel HEX (by its name)"
                                                                      : "a firmware image file") +
                                   "." + kNothingSent};
    // A file in the program folder that is not HEX (by its name) and was not
    // given an address is the image file it always was: the loader names any
    // damage.
    if (inFolder && kind != ImageInputKind::kIntelHex && !hasAddress) return {};
    switch (kind) {
        case ImageInputKind::kImageFile:
            return {};
        case ImageInputKind::kIntelHex:
            return Pack(path.string(), false, 0, rawAsIs, approval);
        case ImageInputKind::kBinary:
            m_rawBinary = true;
            return Pack(path.string(), true, address, rawAsIs, approval);
        case ImageInputKind::kUnknown:
            break;
    }
    return {kExitBadSetup,
            path.string() +
                " is not a firmware image file, and its name says neither Intel HEX (.hex, "
                ".ihex) nor raw binary (.bin); give --address A to write it as a raw binary "
                "from address A." +
                kNothingSent};
}

PreflightResult CImageInput::Pack(const std::string& path, bool binary, std::uint32_t address,
                                  bool rawAsIs, const ApprovalPolicy& approval) {
    std::vector<HexSegment> segments;
    std::string error;
    if (!ReadPackInput(path, binary, address, segments, error, &m_givenDigest))
        return {kExitFailed, error + "." + kNothingSent};
    // The bytes just read are the ones packed: they must be the approved file.
    const ImageApproval approved =
        ApproveImage(path, m_givenDigest, approval, "Nothing was sent to the PLC.");
    if (!approved.Approved()) return {kExitFailed, approved.refusal};
    m_givenSigner = approved.signer;
    // A binary from address 0 holds the vector table: whether it suits some
    // CPU is known now; the identified CPU's own check follows before any
    // erase. (From another address the run refuses it for want of one.)
    if (binary && address == 0 && !rawAsIs) {
        const auto& bytes = segments.front().bytes;
        if (const std::string problem = VectorTableProblemForAnyCpu(bytes.data(), bytes.size());
            !problem.empty())
            return {kExitFailed, path + " does not look like firmware: " + problem + "." +
                                     kRawAsIsHint + kNothingSent};
    }
    std::string folder;
    if (!MakePrivateTempFolder(folder))
        return {kExitBadSetup,
                "No folder for the packed image can be made in the system's temporary folder "
                "(TMPDIR, TEMP)." +
                    std::string(kNothingSent)};
    m_tempFolder = folder;
    // Named as the file given, so the run's messages name it.
    const fs::path packed = fs::path(folder) / fs::path(path).filename();
    std::mt19937 random(std::random_device{}());
    const std::vector<std::uint8_t> bytes = PackImage(segments, random);
    std::FILE* file = std::fopen(packed.string().c_str(), "wb");
    bool written =
        file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (file != nullptr && std::fclose(file) != 0) written = false;
    if (!written)
        return {kExitBadSetup,
                "The packed image cannot be written: " + packed.string() + "." + kNothingSent};
    m_imageFile = packed.string();
    m_packed = true;
    return {};
}
