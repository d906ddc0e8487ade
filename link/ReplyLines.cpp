#include "link/ReplyLines.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr std::uint8_t CR = '\r';
constexpr std::uint8_t LF = '\n';
}  // namespace

const std::uint8_t* AfterEchoLine(const std::uint8_t* reply, const std::uint8_t* end) {
    const std::uint8_t* at = std::find(reply, end, CR);
    if (at == end) return end;
    ++at;
    while (at < end && *at == LF) ++at;
    return at;
}

bool HasStatusLine(const std::uint8_t* reply, int length) {
    const std::uint8_t* end = reply + length;
    if (std::find(reply, end, CR) == end) return false;
    const std::uint8_t* status = AfterEchoLine(reply, end);
    const std::uint8_t* statusEnd = std::find(status, end, CR);
    return statusEnd != end && statusEnd > status;
}

int EchoedLength(const std::uint8_t* command, int length) {
    int n = std::max(length, 0);
    while (n > 0 && (command[n - 1] == CR || command[n - 1] == LF)) --n;
    return n;
}

int AnswerStart(const std::uint8_t* reply, int length, const std::uint8_t* command,
                int commandLength) {
    int start = 0;
    while (start < length && (reply[start] == CR || reply[start] == LF)) ++start;
    const int n = EchoedLength(command, commandLength);
    for (int i = 0; i < n; ++i) {
        if (command[i] < 0x20) return start;
    }
    if (n == 0) return start;
    // The last echo: what comes after it cannot hold the command's text
    // followed by CR again.
    for (int at = length - n - 1; at > start; --at) {
        if (reply[at + n] == CR &&
            std::memcmp(reply + at, command, static_cast<std::size_t>(n)) == 0)
            return at;
    }
    return start;
}

int LastEchoAtLineStart(const std::uint8_t* reply, int length, const std::uint8_t* command, int n) {
    for (int at = length - n - 1; at >= 0 && n > 0; --at) {
        const bool lineStart = at == 0 || reply[at - 1] == CR || reply[at - 1] == LF;
        if (lineStart && reply[at + n] == CR &&
            std::memcmp(reply + at, command, static_cast<std::size_t>(n)) == 0)
            return at;
    }
    return -1;
}

bool IsEchoAlone(const std::uint8_t* reply, int length, const std::uint8_t* command,
                 int commandLength) {
    const int n = EchoedLength(command, commandLength);
    const int at = LastEchoAtLineStart(reply, length, command, n);
    if (at < 0) return false;
    return std::all_of(reply + at + n, reply + length,
                       [](std::uint8_t c) { return c == CR || c == LF; });
}

std::vector<std::string> ReplyLines(const std::uint8_t* reply, int length) {
    std::vector<std::string> lines;
    std::string line;
    for (int i = 0; i < length; ++i) {
        const std::uint8_t c = reply[i];
        if (c == CR) {
            lines.push_back(line);
            line.clear();
        } else if (c != LF) {
            line += static_cast<char>(c);
        }
    }
    return lines;
}

bool NextEchoLine(const std::uint8_t* bytes, int from, int length, int* start, int* end) {
    int i = from;
    while (i < length && (bytes[i] == CR || bytes[i] == LF)) ++i;
    for (int j = i; j < length; ++j) {
        if (bytes[j] != CR && bytes[j] != LF) continue;
        *start = i;
        *end = j + 1;
        if (bytes[j] == CR && j + 1 < length && bytes[j + 1] == LF) ++*end;
        return true;
    }
    return false;
}

int AfterFirstCrLf(const std::uint8_t* reply, int length, int from) {
    for (int i = std::max(from, 0); i + 1 < length; ++i) {
        if (reply[i] == CR && reply[i + 1] == LF) return i + 2 < length ? i + 2 : -1;
    }
    return -1;
}

int LastLineEnd(const std::uint8_t* reply, int length) {
    for (int i = length - 1; i >= 0; --i) {
        if (reply[i] == LF && i > 0 && reply[i - 1] == CR) return i;
        if (reply[i] == CR && (i + 1 >= length || reply[i + 1] != LF)) return i;
    }
    return -1;
}
