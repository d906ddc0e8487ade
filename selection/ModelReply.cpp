#include "selection/ModelReply.h"

#include <algorithm>
#include <cstring>

namespace selection {

bool ParseModelReply(const std::uint8_t* reply, int replyLength, ModelReply& out) {
    out = ModelReply{};
    if (reply == nullptr || replyLength <= 0) return false;

    // P: the reply from its third byte on, in a zero-filled buffer. A longer
    // reply is cut at the buffer's size; every position read below stays
    // under 86, so the walk never leaves the buffer.
    std::array<std::uint8_t, kReplyWorkSize> p{};
    const int count = std::clamp(replyLength - 2, 0, kReplyWorkSize);
    if (count > 0) std::memcpy(p.data(), reply + 2, static_cast<std::size_t>(count));

    std::size_t pos = 3;
    if (p[2] >= 1 && p[2] <= 29) pos = 3 + p[2];

    const int nameLength = p[pos++];
    if (nameLength >= 2 && nameLength <= 19) {
        std::memcpy(out.name.data(), &p[pos], static_cast<std::size_t>(nameLength));
        pos += static_cast<std::size_t>(nameLength);
        out.hasName = true;
    } else {
        out.code = p[pos++];
    }

    const int skip = p[pos++];
    if (skip >= 2 && skip <= 29) pos += static_cast<std::size_t>(skip);

    out.versionMarked = p[pos] == 0x55 && p[pos + 1] == 0xAA;
    if (out.versionMarked)
        out.version = p[pos + 2] * 256 + p[pos + 3];
    else
        out.version = p[1];
    out.hwVersion = p[1];
    return true;
}

}  // namespace selection
