#pragma once
// The firmware image file: an object archive of CBinDataObj elements, each
// hiding one binary Intel HEX record. Loading turns the records into one
// flash image per sector of the current layout.
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "image/DataObj.h"
#include "image/SectorLayout.h"
#include "platform/MessageBox.h"

class CFirmwareImage {
  public:
    // Messages ("The file name is empty!", "... lost ...", "... file
    // corruption ...") go to `box` with the application title as caption.
    explicit CFirmwareImage(platform::IMessageBox& box);
    ~CFirmwareImage();

    // 1 loaded (sector images built from `layout`), 0 failed after a message.
    int LoadImage(const std::string& path, const CSectorLayout& layout);
    int LoadImageRecords(const std::string& path);
    // Builds the sector images from the record list; records are consumed.
    // A record that would run past the end of its sector rejects the image:
    // no sector images are kept and ImageRejected() turns true.
    void BuildSectorImages(const CSectorLayout& layout);

    // The run of contiguous data records that starts exactly at `start`,
    // copied into buffer (size bytes). Returns the bytes collected, or -1
    // when a record would run past the end of the buffer.
    int CollectSectorImage(std::uint32_t start, std::uint8_t* buffer, int size);
    // Removes and returns the first data record at `address`; extended
    // address records met on the way are removed. Null (the end) when the
    // end-of-file record comes first (it is removed) or nothing matches.
    std::unique_ptr<CDataObj> TakeRecordAt(std::uint32_t address);

    // The last BuildSectorImages met a record that straddles a sector end.
    bool ImageRejected() const { return m_bRejected; }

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
    struct RecordIndex;
    std::unique_ptr<CDataObj> TakeIndexedRecordAt(std::uint32_t address);

    platform::IMessageBox& m_box;
    std::list<std::unique_ptr<CDataObj>> m_records;
    std::list<std::unique_ptr<CDataObj>> m_sectorImages;
    bool m_bRejected = false;
    // Lookup by address while BuildSectorImages runs, so that records out of
    // address order do not make every take walk the whole list.
    std::unique_ptr<RecordIndex> m_index;
};
