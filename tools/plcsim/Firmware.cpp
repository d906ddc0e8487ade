#include "Firmware.h"

#include "ModbusCrc.h"

namespace plcsim {

namespace {

// Request length (station, command, payload, CRC) of the commands we know.
int RequestLength(std::uint8_t command) {
    switch (command) {
        case 0x42:
            return 5;
        case 0x40:
            return 4;
        case 0xAC:
            return 7;
        default:
            return 0;
    }
}

}  // namespace

int Firmware::Version() const {
    const long at = m_options.fwVersionAt;
    if (at < 0 || m_flash == nullptr || static_cast<std::size_t>(at) + 2 > m_flash->size()) {
        return m_options.fwVersion;
    }
    return (*m_flash)[at] | ((*m_flash)[at + 1] << 8);
}

std::vector<std::uint8_t> Firmware::ModelInformation() const {
    std::vector<std::uint8_t> p;
    p.push_back(0x00);
    p.push_back(static_cast<std::uint8_t>(m_options.hwVersion));
    p.push_back(static_cast<std::uint8_t>(m_options.skipBlock));
    for (int i = 0; i < m_options.skipBlock; ++i) p.push_back(static_cast<std::uint8_t>(0xA0 + i));
    if (m_options.modelCode >= 0) {
        p.push_back(1);  // not a name length: the next byte is the code
        p.push_back(static_cast<std::uint8_t>(m_options.modelCode));
    } else {
        p.push_back(static_cast<std::uint8_t>(m_options.modelName.size()));
        p.insert(p.end(), m_options.modelName.begin(), m_options.modelName.end());
    }
    p.push_back(0);  // no second block
    if (m_options.versionMarker) {
        p.push_back(0x55);
        p.push_back(0xAA);
        const int version = Version();
        p.push_back(static_cast<std::uint8_t>(version >> 8));
        p.push_back(static_cast<std::uint8_t>(version & 0xFF));
    }
    return p;
}

void Firmware::Reply(std::vector<std::uint8_t> frame, std::string* out) {
    const std::uint16_t crc = ModbusCrc(frame.data(), frame.size());
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    ++m_repliesSent;
    if (m_options.noise > 0 &&
        (m_options.noiseReplies == 0 || m_repliesSent <= m_options.noiseReplies)) {
        std::uniform_int_distribution<int> byte(0, 255);
        for (int i = 0; i < m_options.noise; ++i) {
            int b = byte(m_rng);
            while (b == '\r' || b == '\n') b = byte(m_rng);
            out->push_back(static_cast<char>(b));
        }
    }
    out->append(frame.begin(), frame.end());
}

Firmware::Event Firmware::HandleFrame(const std::uint8_t* frame, int len, std::string* out) {
    if (frame[0] != m_options.station) return Event::None;  // another station's frame
    ++m_framesSeen;
    Event event = Event::None;
    const bool unanswered = frame[1] == 0x40 && m_options.modelWhenStopped && !m_stopped;
    if (frame[1] == 0x42) m_stopped = true;
    if (!m_options.noPlcAnswer && !unanswered) {
        const auto station = static_cast<std::uint8_t>(
            m_options.wrongStation ? (m_options.station + 1) & 0xFF : m_options.station);
        const std::uint8_t command = frame[1];
        std::vector<std::uint8_t> reply = {station, command};
        if (command == 0x40) {
            const std::vector<std::uint8_t> info = ModelInformation();
            reply.insert(reply.end(), info.begin(), info.end());
        } else if (command == 0xAC) {
            const bool ok = frame[2] == 0xAA && frame[3] == 0x55;
            reply.push_back(ok ? 0x00 : 0x01);
            if (ok) event = Event::EnterIsp;
        } else {
            reply.push_back(0x00);
        }
        (void)len;
        Reply(reply, out);
    }
    if (m_options.powerCycleAfterFrames > 0 && m_framesSeen == m_options.powerCycleAfterFrames) {
        event = Event::PowerCycle;
    }
    return event;
}

Firmware::Event Firmware::Feed(const std::uint8_t* data, int len, std::string* out) {
    m_input.insert(m_input.end(), data, data + len);
    Event event = Event::None;
    while (m_input.size() >= 2 && event == Event::None) {
        const int need = RequestLength(m_input[1]);
        if (need == 0) {
            m_input.erase(m_input.begin());
            continue;
        }
        if (static_cast<int>(m_input.size()) < need) break;
        const std::uint16_t crc = ModbusCrc(m_input.data(), need - 2);
        if (m_input[need - 2] != (crc & 0xFF) || m_input[need - 1] != (crc >> 8)) {
            m_input.erase(m_input.begin());  // not a frame here: resynchronise
            continue;
        }
        event = HandleFrame(m_input.data(), need, out);
        m_input.erase(m_input.begin(), m_input.begin() + need);
    }
    // Bytes after a restart belong to the bootloader, not to us.
    if (event != Event::None) m_input.clear();
    return event;
}

}  // namespace plcsim
