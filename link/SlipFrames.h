#pragma once
// The flashing program's framing: SLIP (RFC 1055) around a body and its
// CRC-32, as flasher/protocol.h lays it out.
#include <cstddef>
#include <cstdint>
#include <vector>

// END, the body escaped, its CRC-32 (little endian) escaped, END.
std::vector<std::uint8_t> SlipFrame(const std::vector<std::uint8_t>& body);

// Collects frames from the bytes as they arrive, in pieces of any size.
class SlipFrameReader {
  public:
    explicit SlipFrameReader(std::size_t capacity) : m_capacity(capacity) {}

    struct Frame {
        bool good = false;               // CRC and escapes right, within the capacity
        std::vector<std::uint8_t> body;  // without the CRC
    };
    // Takes bytes; the frames they completed, in order. Bytes before the
    // first END and empty frames between two ENDs are dropped.
    std::vector<Frame> Feed(const std::uint8_t* data, std::size_t length);
    void Clear();

  private:
    std::size_t m_capacity;
    std::vector<std::uint8_t> m_bytes;
    bool m_inFrame = false;
    bool m_escaped = false;
    bool m_broken = false;
};
