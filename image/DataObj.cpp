#include "image/DataObj.h"

#include <cstring>
#include <new>

namespace {

// Byte i of the block, or 0 past its end: a short record reads as if padded
// with zeros, as the loader's zeroed record buffer would give.
std::uint8_t ByteAt(const CDataObj& obj, int i) {
    return (obj.m_pData && i >= 0 && i < obj.m_nLen) ? obj.m_pData[i] : 0;
}

}  // namespace

void CDataObj::SetData(const std::uint8_t* data, int length) {
    m_pData.reset();
    m_nLen = 0;
    if (length < 0 || (data == nullptr && length > 0)) return;
    // Out of memory leaves the object empty instead of throwing through the
    // loader and the worker thread.
    m_pData.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(length) + 1]);
    if (!m_pData) return;
    if (length > 0) std::memcpy(m_pData.get(), data, static_cast<std::size_t>(length));
    m_pData[length] = 0;
    m_nLen = length;
}

int CDataObj::GetData(std::uint8_t* buffer, int* length) const {
    if (buffer == nullptr || length == nullptr) return 0;
    if (m_pData && m_nLen > 0) std::memcpy(buffer, m_pData.get(), static_cast<std::size_t>(m_nLen));
    *length = m_nLen;
    return 1;
}

int CDataObj::RecordAddress() const {
    if (m_nLen <= 0 || !m_pData) return -1;
    const std::uint32_t address = (static_cast<std::uint32_t>(m_wUpper) << 16) |
                                  (static_cast<std::uint32_t>(ByteAt(*this, 1)) << 8) |
                                  ByteAt(*this, 2);
    return static_cast<int>(address);
}

int CDataObj::IsExtendedAddress() const {
    return (m_pData && m_nLen > 3 && m_pData[3] == 4) ? 1 : 0;
}

int CDataObj::IsEndOfFile() const {
    return (m_pData && m_nLen == 5 && m_pData[3] == 1 && m_pData[4] == 0xFF) ? 1 : 0;
}

void CDataObj::SetUpperAddress(std::uint16_t upper) {
    m_wUpper = upper;
    // The old upper bits are kept: an address is only ever given its upper
    // half once, right after the record was read.
    m_nAddress =
        static_cast<int>(static_cast<std::uint32_t>(m_nAddress) | (std::uint32_t{upper} << 16));
}
