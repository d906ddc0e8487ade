// Replies of the bootloader, whatever the line sent: splitting them into
// lines and finding the echo of a command reads nothing outside the reply,
// and every position found lies within it.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "link/ReplyLines.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte: how many of the following bytes are the command.
    const std::size_t commandLength = std::min<std::size_t>(data[0] % 16, size - 1);
    const std::vector<std::uint8_t> command(data + 1, data + 1 + commandLength);
    // Exact-size copies, so that reading past either is caught.
    const std::vector<std::uint8_t> reply(data + 1 + commandLength, data + size);
    const int length = static_cast<int>(reply.size());
    if (length == 0) return 0;

    std::size_t total = 0;
    for (const std::string& line : ReplyLines(reply.data(), length)) total += line.size();
    if (total > reply.size()) std::abort();
    HasStatusLine(reply.data(), length);
    const int n = EchoedLength(command.data(), static_cast<int>(command.size()));
    if (n < 0 || n > static_cast<int>(command.size())) std::abort();
    const int last = LastEchoAtLineStart(reply.data(), length, command.data(), n);
    if (last >= length && length > 0) std::abort();
    const int end = LastLineEnd(reply.data(), length);
    if (end > length) std::abort();
    const int after = AfterFirstCrLf(reply.data(), length, 0);
    if (after > length) std::abort();
    const int start =
        AnswerStart(reply.data(), length, command.data(), static_cast<int>(command.size()));
    if (start < 0 || start > length) std::abort();
    IsEchoAlone(reply.data(), length, command.data(), static_cast<int>(command.size()));
    for (int from = 0, lineStart = 0, lineEnd = 0;
         NextEchoLine(reply.data(), from, length, &lineStart, &lineEnd); from = lineEnd) {
        if (lineStart < from || lineEnd <= lineStart || lineEnd > length) std::abort();
    }
    const std::uint8_t* afterEcho = AfterEchoLine(reply.data(), reply.data() + length);
    if (afterEcho < reply.data() || afterEcho > reply.data() + length) std::abort();
    return 0;
}
