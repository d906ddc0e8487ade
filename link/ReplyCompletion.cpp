#include "link/ReplyCompletion.h"

#include <algorithm>
#include <cstring>

#include "link/Crc16.h"
#include "link/ReplyLines.h"

namespace {
constexpr std::uint8_t CR = '\r';
}  // namespace

bool IsReplyComplete(const std::uint8_t* reply, int len, int bBinary, int nReplyLines,
                     int linesHandedOn, std::uint8_t* lineScratch, int* n) {
    *n = 0;
    if (reply == nullptr || len <= 0 || len > kReplyCapacity) return false;

    const int lineEnd = LastLineEnd(reply, len);
    if (lineEnd >= 0) {
        *n = len;
        if (nReplyLines <= 1) return true;
        // Count the line ends before the last line: the CRs of the leading
        // part, the last line end and the byte before it left out.
        std::memset(lineScratch, 0, kReplyCapacity);
        const int lead = lineEnd - 1 <= 0 ? 0 : lineEnd - 2;
        std::memcpy(lineScratch, reply, lead);
        int crs = 0;
        for (int i = 0; i < lead; ++i) crs += lineScratch[i] == CR ? 1 : 0;
        return linesHandedOn + crs >= nReplyLines - 1;
    }

    // A bootloader that is already synchronised echoes the probe alone; the
    // "?" is swallowed rather than delivered.
    if (len == 1 && reply[0] == '?') return true;

    if (bBinary == 0) return false;
    if (Crc16(reply, len) == 0) {
        *n = len;
        return true;
    }
    return false;
}

void CReplyAccumulator::Empty() {
    m_reply.fill(0);
    m_replyLen = 0;
    m_linesHandedOn = 0;
}

void CReplyAccumulator::HandOn(int n) {
    m_linesHandedOn += static_cast<int>(std::count(m_reply.begin(), m_reply.begin() + n, CR));
    m_reply.fill(0);
    m_replyLen = 0;
}

bool CReplyAccumulator::IsReplyComplete(int bBinary, int nReplyLines, int* n) {
    return ::IsReplyComplete(m_reply.data(), m_replyLen, bBinary, nReplyLines, m_linesHandedOn,
                             m_lineScratch.data(), n);
}

int CReplyAccumulator::Append(const std::uint8_t* chunk, int chunkLen, int bBinary, int nReplyLines,
                              std::uint8_t* buffer, int* len) {
    if (m_replyLen <= 0) m_replyLen = 0;
    if (chunk == nullptr || chunkLen <= 0) return -1;
    if (chunkLen > kReplyCapacity - m_replyLen) {
        // At least 765 bytes without a complete reply: nothing here can be
        // delivered any more (replies of 250 bytes and more are dropped).
        Empty();
        return -1;
    }
    std::memcpy(m_reply.data() + m_replyLen, chunk, chunkLen);
    m_replyLen += chunkLen;

    int n = 0;
    const bool complete = IsReplyComplete(bBinary, nReplyLines, &n);
    if (complete && n < kReplyLimit) {
        if (n > 0 && buffer != nullptr) std::memcpy(buffer, m_reply.data(), n);
        if (len != nullptr) *len = n;
        HandOn(n);
        return n;
    }
    if (n >= kReplyLimit) {
        Empty();
        return -1;
    }
    return -1;
}
