#include "link/OrderObj.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "link/ReplyLines.h"

namespace {

// The reply as text: its bytes up to the first NUL, never past `length`.
std::string_view ReplyText(const std::uint8_t* reply, int length) {
    if (reply == nullptr || length <= 0) return {};
    const char* text = reinterpret_cast<const char*>(reply);
    const void* nul = std::memchr(text, 0, static_cast<std::size_t>(length));
    const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text)
                              : static_cast<std::size_t>(length);
    return {text, n};
}

bool StartsWith(const std::uint8_t* buffer, std::size_t size, std::string_view prefix) {
    return prefix.size() <= size && std::memcmp(buffer, prefix.data(), prefix.size()) == 0;
}

}  // namespace

std::unique_ptr<COrderObj> COrderObj::Clone() const {
    auto copy = std::make_unique<COrderObj>(*this);
    // The product's copy keeps the constructor's reply-line count; the
    // layer that resends copies restores the count it needs.
    copy->m_nReplyLines = 1;
    return copy;
}

int COrderObj::MatchReply(const std::uint8_t* reply, int length) {
    if (reply == nullptr) return 0;

    if (m_bBinary) {
        // Station, then the status byte of stop and enter-ISP replies. Bytes
        // the reply does not have count as a mismatch instead of being read.
        if (length < 2 || reply[0] != m_station) return 0;
        if (reply[1] == 0x42 || reply[1] == 0xAC) return (length >= 3 && reply[2] == 0x00) ? 1 : 0;
        return 1;
    }

    const std::string_view text = ReplyText(reply, length);
    if (text == "?") {
        m_bEchoSeen = 1;
        return 1;
    }
    if (m_kind == StepKind::kSynchronized && text.substr(0, 12) == "Synchronized") {
        return 1;
    }
    const std::string_view expect(m_expect.data(), strnlen(m_expect.data(), m_expect.size()));
    if (expect.empty()) return 1;
    if (IsSyncProbe(m_kind)) {
        if (text.size() >= 2 && text[0] == '?' && text[1] == '\r') {
            m_bEchoSeen = 1;
            return 1;
        }
        return text.find(expect) != std::string_view::npos ? 1 : 0;
    }
    return FindStatus(reply, length) ? 1 : 0;
}

bool COrderObj::FindStatus(const std::uint8_t* reply, int length) const {
    if (reply == nullptr || length <= 0) return false;
    const auto* end = reply + length;
    if (std::find(reply, end, static_cast<std::uint8_t>('\r')) == end) return false;
    // The first line is the bootloader's echo of the command; the status
    // follows it.
    const auto* status = AfterEchoLine(reply, end);
    const std::size_t left = static_cast<std::size_t>(end - status);
    if (StartsWith(status, left, "0") || StartsWith(status, left, "OK")) return true;
    return m_bAcceptOne && StartsWith(status, left, "1");
}

void COrderObj::SetDefaultExpect() {
    if (m_send[0] == 0) return;
    if (IsFlashCommand()) SetExpect("0");
    if (m_bExpectOK) SetExpect("OK");
}

int COrderObj::IsFlashCommand() const { return ::IsFlashCommand(m_kind) ? 1 : 0; }

void COrderObj::SetData(const std::uint8_t* data, int length) {
    if (data == nullptr || length <= 0 || length >= static_cast<int>(m_data.size())) return;
    std::memcpy(m_data.data(), data, static_cast<std::size_t>(length));
    m_nDataLen = length;
}

int COrderObj::GetData(std::uint8_t* buffer, int* length) const {
    if (m_nDataLen <= 0 || m_nDataLen >= static_cast<int>(m_data.size()) || buffer == nullptr) {
        return -1;
    }
    std::memcpy(buffer, m_data.data(), static_cast<std::size_t>(m_nDataLen));
    if (length != nullptr) *length = m_nDataLen;
    return m_nDataLen;
}

void COrderObj::SetSend(const std::uint8_t* data, int length) {
    // One byte always stays zero so a text command remains terminated.
    if (length < 0 || length >= static_cast<int>(m_send.size()) ||
        (data == nullptr && length > 0)) {
        return;
    }
    m_send.fill(0);
    if (length > 0) std::memcpy(m_send.data(), data, static_cast<std::size_t>(length));
    m_nSendLen = length;
}

void COrderObj::SetSendText(const char* text) {
    if (text == nullptr) return;
    const std::size_t n = strnlen(text, m_send.size());
    SetSend(reinterpret_cast<const std::uint8_t*>(text), static_cast<int>(n));
}

void COrderObj::SetExpect(const char* text) {
    m_expect.fill(0);
    if (text == nullptr) return;
    const std::size_t n = strnlen(text, m_expect.size() - 1);
    std::memcpy(m_expect.data(), text, n);
}
