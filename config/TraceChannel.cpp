#include "config/TraceChannel.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "platform/TraceTransport.h"

namespace {

// "未知数据" (unknown data) in GBK: the label of a hex dump that has none.
constexpr const char kUnknownData[] = "\xCE\xB4\xD6\xAA\xCA\xFD\xBE\xDD";

// A hex line is built in a buffer of this size, terminator included.
constexpr std::size_t kLineSize = 1024;

}  // namespace

CTraceChannel::CTraceChannel() : CTraceChannel(platform::MakeTraceTransport()) {}

CTraceChannel::CTraceChannel(std::unique_ptr<platform::ITraceTransport> transport)
    : m_transport(std::move(transport)) {}

CTraceChannel::~CTraceChannel() { CloseTrace(); }

int CTraceChannel::OpenTrace(const char* /*channelName*/) {
    if (!m_transport) return -1;
    m_transport->Close();
    m_open = m_transport->Connect();
    return m_open ? 1 : -1;
}

void CTraceChannel::Trace(const char* text) {
    // m_open changes only at start-up and exit, while no worker runs.
    if (text == nullptr) return;
    if (m_echo) m_echo(text, std::strlen(text));
    if (!m_open || !m_transport) return;
    m_transport->Write(text, std::strlen(text));
}

void CTraceChannel::TraceHex(const char* label, const std::uint8_t* data, int count) {
    const bool toViewer = m_open && m_transport;
    if (!toViewer && !m_echo) return;
    if (label == nullptr) label = kUnknownData;
    if (data == nullptr || count < 0) count = 0;

    // A block longer than one 1024-character line is split over several
    // writes, each a complete line with the label, so no byte is lost and the
    // line buffer never overflows. A label too long for the line is cut so
    // that every line carries at least one byte.
    constexpr std::size_t kFixed = 2 + 2;  // ": " and "\r\n"
    const std::size_t labelLength = std::min(std::strlen(label), kLineSize - 1 - kFixed - 3);
    const std::size_t perLine = (kLineSize - 1 - kFixed - labelLength) / 3;

    static constexpr char kHex[] = "0123456789ABCDEF";
    std::array<char, kLineSize> line;
    std::size_t done = 0;
    do {
        std::size_t n = 0;
        std::memcpy(line.data(), label, labelLength);
        n += labelLength;
        line[n++] = ':';
        line[n++] = ' ';
        const std::size_t take = std::min(perLine, static_cast<std::size_t>(count) - done);
        for (std::size_t i = 0; i < take; ++i) {
            const std::uint8_t b = data[done + i];
            line[n++] = kHex[b >> 4];
            line[n++] = kHex[b & 0x0F];
            line[n++] = ' ';
        }
        done += take;
        line[n++] = '\r';
        line[n++] = '\n';
        line[n] = '\0';
        if (m_echo) m_echo(line.data(), n);
        if (toViewer) m_transport->Write(line.data(), n);
    } while (done < static_cast<std::size_t>(count));
}

void CTraceChannel::SetEcho(std::function<void(const char*, std::size_t)> echo) {
    m_echo = std::move(echo);
}

void CTraceChannel::CloseTrace() {
    if (m_transport) m_transport->Close();
    m_open = false;
}

bool CTraceChannel::IsOpen() const { return m_open; }
