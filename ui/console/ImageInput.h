#pragma once
// What --image names, made into a file the updater loads. A plain name that
// exists in the program folder is that file, as it always was. Any other
// name is a path (absolute, or from the current folder) to a firmware image
// file, an Intel HEX file or a raw binary (see DetectImageInputKind). HEX
// and binary are packed with imagepack's checks into an image file in a
// folder of its own under the system's temporary folder, removed again when
// this object goes.
#include <cstdint>
#include <string>

#include "image/ImageApproval.h"
#include "image/ImageDigest.h"
#include "ui/console/Preflight.h"

class CImageInput {
  public:
    CImageInput() = default;
    CImageInput(const CImageInput&) = delete;
    CImageInput& operator=(const CImageInput&) = delete;
    ~CImageInput();

    // `programFolder` ends with the path separator. `hasAddress` says that
    // --address was given: the file is then a raw binary from `address`. A
    // raw binary from address 0 must look like firmware for some supported
    // CPU unless `rawAsIs` (--raw-image-as-is). HEX and binary are packed
    // only when the bytes read pass `approval`; an image file is checked by
    // the run that loads it.
    PreflightResult Prepare(const std::string& given, const std::string& programFolder,
                            bool hasAddress, std::uint32_t address, bool rawAsIs = false,
                            const ApprovalPolicy& approval = {});
    // The image is packed from a raw binary: the run checks its vector table
    // against the CPU it identifies.
    bool IsRawBinary() const { return m_rawBinary; }
    // The image is packed from HEX or binary, whose approval Prepare checked.
    bool IsPacked() const { return m_packed; }
    // Of HEX or binary: the length and SHA-256 of the file given, as it was
    // read (and packed, or refused); incomplete when it was not read.
    const ImageDigest& GivenDigest() const { return m_givenDigest; }
    // The ID of the trusted key whose signature approved it; empty: none checked.
    const std::string& GivenSigner() const { return m_givenSigner; }

    // What the updater takes as its fixed image: a name in the program
    // folder or a full path.
    const std::string& ImageFile() const { return m_imageFile; }
    // For the report: the file the user named (the name in the program
    // folder, or the full path) and where it is; empty before Prepare.
    const std::string& ReportName() const { return m_reportName; }
    const std::string& ReportPath() const { return m_reportPath; }

  private:
    PreflightResult Pack(const std::string& path, bool binary, std::uint32_t address, bool rawAsIs,
                         const ApprovalPolicy& approval);

    std::string m_imageFile;
    std::string m_reportName;
    std::string m_reportPath;
    std::string m_tempFolder;
    bool m_rawBinary = false;
    bool m_packed = false;
    ImageDigest m_givenDigest;
    std::string m_givenSigner;
};
