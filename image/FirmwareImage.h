#pragma once
// The firmware image file: an object archive of CBinDataObj elements, each
// hiding one binary Intel HEX record. Loading turns the records into one
// flash image per sector of the current layout.
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "image/DataObj.h"
#include "image/ImageDigest.h"
#include "image/SectorLayout.h"
#include "platform/UserMessage.h"

class CFirmwareImage {
  public:
    CFirmwareImage();
    ~CFirmwareImage();

    // 1 loaded (sector images built from `layout`), 0 failed: LoadError()
    // then says why ("The file name is empty!", "... lost ...", "... file
    // corruption ...", with the application title as caption).
    int LoadImage(const std::string& path, const CSectorLayout& layout);
    int LoadImageRecords(const std::string& path);
    const platform::UserMessage& LoadError() const { return m_loadError; }
    // The length and SHA-256 of the bytes the last load read from the file:
    // the image these records came from (incomplete when it could not be read).
    const ImageDigest& Digest() const { return m_digest; }
    // Builds the sector images from the record list and `layout`: every
    // data record up to the end-of-file record is placed by its address;
    // holes inside a sector are erased bytes (0xFF).
    void BuildSectorImages(const CSectorLayout& layout);

    // Of the last BuildSectorImages: one past the highest data address, the
    // data bytes, and the data bytes that no sector of the layout holds (or
    // that come after the end-of-file record), none of which is programmed.
    std::uint64_t DataEnd() const { return m_nDataEnd; }
    std::uint64_t DataBytes() const { return m_nDataBytes; }
    std::uint64_t BytesNotProgrammed() const { return m_nBytesNotProgrammed; }

    // Copies the sector's image into buffer (at least the sector size),
    // stores its flash start address and returns its length; 0 (address
    // untouched) when the sector has no image.
    int GetSectorImage(std::uint8_t* buffer, std::uint32_t* address, int sector) const;
    bool HasSectorImage(int sector) const;

    // Empties the record list and the sector-image list.
    void Clear();

    const std::list<std::unique_ptr<CDataObj>>& Records() const { return m_records; }
    const std::list<std::unique_ptr<CDataObj>>& SectorImages() const { return m_sectorImages; }

  private:
    void AssignFullAddresses();
    int Failed(const std::string& text);  // keeps the reason; returns 0

    platform::UserMessage m_loadError;
    ImageDigest m_digest;
    std::list<std::unique_ptr<CDataObj>> m_records;
    std::list<std::unique_ptr<CDataObj>> m_sectorImages;
    std::uint64_t m_nDataEnd = 0;
    std::uint64_t m_nDataBytes = 0;
    std::uint64_t m_nBytesNotProgrammed = 0;
};
