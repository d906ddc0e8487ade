#include "link/SlipFrames.h"

#include "flasher/protocol.h"
#include "link/Crc32.h"

namespace {

void PutEscaped(std::vector<std::uint8_t>& out, std::uint8_t byte) {
    if (byte == RF_SLIP_END) {
        out.push_back(RF_SLIP_ESC);
        out.push_back(RF_SLIP_ESC_END);
    } else if (byte == RF_SLIP_ESC) {
        out.push_back(RF_SLIP_ESC);
        out.push_back(RF_SLIP_ESC_ESC);
    } else {
        out.push_back(byte);
    }
}

}  // namespace

std::vector<std::uint8_t> SlipFrame(const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> out;
    out.reserve(body.size() + body.size() / 64 + 8);
    out.push_back(RF_SLIP_END);
    for (const std::uint8_t byte : body) PutEscaped(out, byte);
    const std::uint32_t crc = Crc32(body.data(), body.size());
    for (int i = 0; i < 4; ++i) PutEscaped(out, static_cast<std::uint8_t>(crc >> (8 * i)));
    out.push_back(RF_SLIP_END);
    return out;
}

void SlipFrameReader::Clear() {
    m_bytes.clear();
    m_inFrame = false;
    m_escaped = false;
    m_broken = false;
}

std::vector<SlipFrameReader::Frame> SlipFrameReader::Feed(const std::uint8_t* data,
                                                          std::size_t length) {
    std::vector<Frame> frames;
    for (std::size_t i = 0; i < length; ++i) {
        std::uint8_t byte = data[i];
        if (byte == RF_SLIP_END) {
            if (m_inFrame && (!m_bytes.empty() || m_broken)) {
                Frame frame;
                if (!m_broken && m_bytes.size() >= 5) {
                    const std::size_t n = m_bytes.size() - 4;
                    std::uint32_t crc = 0;
                    for (int k = 0; k < 4; ++k)
                        crc |= static_cast<std::uint32_t>(m_bytes[n + k]) << (8 * k);
                    frame.good = Crc32(m_bytes.data(), n) == crc;
                    m_bytes.resize(n);
                }
                frame.body = std::move(m_bytes);
                frames.push_back(std::move(frame));
            }
            m_bytes.clear();
            m_inFrame = true;
            m_escaped = false;
            m_broken = false;
            continue;
        }
        if (!m_inFrame) continue;
        if (m_escaped) {
            m_escaped = false;
            if (byte == RF_SLIP_ESC_END) {
                byte = RF_SLIP_END;
            } else if (byte == RF_SLIP_ESC_ESC) {
                byte = RF_SLIP_ESC;
            } else {
                m_broken = true;
            }
        } else if (byte == RF_SLIP_ESC) {
            m_escaped = true;
            continue;
        }
        if (m_bytes.size() < m_capacity) {
            m_bytes.push_back(byte);
        } else {
            m_broken = true;
        }
    }
    return frames;
}
