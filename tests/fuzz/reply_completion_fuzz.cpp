// Random chunk sequences through the reply accumulator: nothing is written
// past its 1024 bytes, it is empty after every delivered reply, a delivered
// reply is exactly the bytes collected since it was last emptied and shorter
// than 250 bytes, and the bytes it keeps are exactly those collected.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "link/ReplyCompletion.h"

namespace {
void Check(bool ok) {
    if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const int binary = data[0] & 1;
    const int lines = (data[0] >> 1) & 7;  // 0..7, 0 and 1 both mean one line
    std::size_t pos = 1;
    CReplyAccumulator acc;
    std::vector<std::uint8_t> collected;  // what the accumulator should hold
    while (pos < size) {
        // Each chunk: a length byte (1..259 after folding) and that many bytes.
        const int want = 1 + (data[pos++] % kMaxChunkRead);
        const int len = static_cast<int>(std::min<std::size_t>(want, size - pos));
        if (len <= 0) break;
        const std::uint8_t* chunk = data + pos;
        pos += static_cast<std::size_t>(len);

        std::uint8_t buffer[kReplyLimit + 16];
        std::memset(buffer, 0xA5, sizeof buffer);
        int outLen = -7;
        const bool fits = collected.size() + static_cast<std::size_t>(len) <= kReplyCapacity;
        if (fits) collected.insert(collected.end(), chunk, chunk + len);
        const int r = acc.Append(chunk, len, binary, lines, buffer, &outLen);

        Check(acc.m_replyLen >= 0 && acc.m_replyLen <= kReplyCapacity);
        for (int i = acc.m_replyLen; i < kReplyCapacity; ++i) Check(acc.m_reply[i] == 0);
        for (int i = kReplyLimit; i < kReplyLimit + 16; ++i) Check(buffer[i] == 0xA5);
        if (r >= 0) {
            Check(r < kReplyLimit && outLen == r && acc.m_replyLen == 0);
            Check(r == 0 || static_cast<std::size_t>(r) == collected.size());
            Check(r == 0 || std::memcmp(buffer, collected.data(), r) == 0);
            collected.clear();
        } else {
            Check(r == -1);
            if (acc.m_replyLen == 0) {
                collected.clear();  // dropped whole
            } else {
                Check(static_cast<std::size_t>(acc.m_replyLen) == collected.size());
                Check(std::memcmp(acc.m_reply.data(), collected.data(), collected.size()) == 0);
            }
        }
    }
    return 0;
}
