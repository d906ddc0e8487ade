#pragma once
// One owned, address-tagged byte block: an image record (a binary Intel HEX
// record) or a block of flash data for a sector.
#include <cstdint>
#include <memory>

class CDataObj {
  public:
    CDataObj() = default;
    ~CDataObj() = default;

    void SetData(const std::uint8_t* data, int length);
    int GetData(std::uint8_t* buffer, int* length) const;  // 1, or 0 for a null argument
    int RecordAddress() const;                             // -1 when empty
    int IsExtendedAddress() const;                         // record type 4
    int IsEndOfFile() const;                               // 00 00 00 01 FF
    void SetUpperAddress(std::uint16_t upper);

    std::unique_ptr<std::uint8_t[]> m_pData;  // allocated one byte longer than the data
    int m_nLen = 0;
    int m_nAddress = 0;
    std::uint16_t m_wUpper = 0;
    int m_nSector = -1;
};
