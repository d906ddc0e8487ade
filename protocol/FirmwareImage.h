#pragma once
// The firmware image file: an object archive of CBinDataObj elements, each
// hiding one binary Intel HEX record. Loading turns the records into one
// flash image per sector of the current layout.
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "link/DataObj.h"
#include "platform/MessageBox.h"
#include "protocol/SectorLayout.h"

class CFirmwareImage {
public:
    // Messages ("The file name is empty!", "... lost ...", "... file
    // corruption ...") go to `box` with the application title as caption.
    explicit CFirmwareImage(platform::IMessageBox& box);

    // 1 loaded (sector images built from `layout`), 0 failed after a message.
    int LoadImage(const std::string& path, const CSectorLayout& layout);
    int LoadImageRecords(const std::string& path);
    void BuildSectorImages(const CSectorLayout& layout);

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
    platform::IMessageBox& m_box;
    std::list<std::unique_ptr<CDataObj>> m_records;
    std::list<std::unique_ptr<CDataObj>> m_sectorImages;
};
