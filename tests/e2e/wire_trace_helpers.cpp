#include <algorithm>
#include <cstdio>
#include <regex>
#include <sstream>

#include "tests/e2e/WireTrace.h"

namespace e2e {

namespace {

void Append(Wire& wire, bool sent, const std::string& bytes) {
    if (bytes.empty()) return;
    if (!wire.empty() && wire.back().sent == sent)
        wire.back().bytes += bytes;
    else
        wire.push_back(WireRecord{sent, bytes});
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The escaped form of one byte; a blank at the end of a line is escaped so
// that no line of a golden file ends in white space.
std::string Escape(unsigned char b, bool lastOnLine) {
    if (b == '\r') return "\\r";
    if (b == '\n') return "\\n";
    if (b == '\\') return "\\\\";
    if (b > ' ' && b < 0x7F) return std::string(1, static_cast<char>(b));
    if (b == ' ' && !lastOnLine) return " ";
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", b);
    return hex;
}

std::string Escaped(const std::string& bytes, std::size_t from, std::size_t to) {
    std::string out;
    to = std::min(to, bytes.size());
    for (std::size_t i = from; i < to; ++i)
        out += Escape(static_cast<unsigned char>(bytes[i]), i + 1 == to);
    return out;
}

// The context shown around a difference at `at` in one record.
std::string Around(const std::string& bytes, std::size_t at) {
    constexpr std::size_t kBefore = 24, kAfter = 24;
    const std::size_t from = at > kBefore ? at - kBefore : 0;
    std::string text = (from > 0 ? "..." : "") + Escaped(bytes, from, at) + "[" +
                       Escaped(bytes, at, at + kAfter) + "]";
    if (at + kAfter < bytes.size()) text += "...";
    return text;
}

}  // namespace

Wire WireFromTrace(const std::string& trace, std::string& error) {
    static const std::regex header(R"(COM:\d+ (write|read ) len=(\d+):\n)");
    Wire wire;
    auto at = trace.cbegin();
    std::smatch m;
    while (std::regex_search(at, trace.cend(), m, header)) {
        const bool sent = m[1] == "write";
        const std::size_t length = std::stoul(m[2]);
        std::size_t pos = static_cast<std::size_t>(m[0].second - trace.cbegin());
        // The bytes as text end with CR LF (control bytes in it are in hex);
        // the hex line follows with "XX " per byte and CR LF.
        pos = trace.find("\r\n", pos);
        std::string bytes;
        if (pos != std::string::npos) {
            pos += 2;
            for (; bytes.size() < length && pos + 3 <= trace.size(); pos += 3) {
                const int hi = HexDigit(trace[pos]), lo = HexDigit(trace[pos + 1]);
                if (hi < 0 || lo < 0 || trace[pos + 2] != ' ') break;
                bytes += static_cast<char>(hi * 16 + lo);
            }
        }
        if (pos == std::string::npos || bytes.size() != length ||
            trace.compare(pos, 2, "\r\n") != 0) {
            error = "traffic record at trace offset " +
                    std::to_string(m[0].first - trace.cbegin()) + " (" + m[0].str() +
                    ") is cut short or its hex line is garbled";
            return {};
        }
        Append(wire, sent, bytes);
        at = trace.cbegin() + static_cast<long>(pos + 2);
    }
    return wire;
}

std::string WireToText(const Wire& wire, const std::vector<std::string>& comments) {
    std::string text;
    for (const auto& comment : comments) text += "# " + comment + "\n";
    for (const auto& record : wire) {
        std::size_t from = 0;
        while (from < record.bytes.size()) {
            std::size_t to = record.bytes.find('\n', from);
            to = to == std::string::npos ? record.bytes.size() : to + 1;
            text += (record.sent ? "> " : "< ") + Escaped(record.bytes, from, to) + "\n";
            from = to;
        }
    }
    return text;
}

Wire WireFromText(const std::string& text, std::string& error) {
    Wire wire;
    std::istringstream in(text);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        const auto bad = [&](const std::string& why) {
            error = "golden line " + std::to_string(number) + ": " + why;
            return Wire{};
        };
        if (line.size() < 3 || (line[0] != '>' && line[0] != '<') || line[1] != ' ')
            return bad("does not begin with \"> \" or \"< \"");
        std::string bytes;
        for (std::size_t i = 2; i < line.size(); ++i) {
            if (line[i] != '\\') {
                bytes += line[i];
                continue;
            }
            const char kind = i + 1 < line.size() ? line[i + 1] : '\0';
            if (kind == 'r' || kind == 'n' || kind == '\\') {
                bytes += kind == 'r' ? '\r' : kind == 'n' ? '\n' : '\\';
                ++i;
            } else if (kind == 'x' && i + 3 < line.size() && HexDigit(line[i + 2]) >= 0 &&
                       HexDigit(line[i + 3]) >= 0) {
                bytes += static_cast<char>(HexDigit(line[i + 2]) * 16 + HexDigit(line[i + 3]));
                i += 3;
            } else {
                return bad("unknown escape");
            }
        }
        Append(wire, line[0] == '>', bytes);
    }
    return wire;
}

std::string FirstDifference(const Wire& expected, const Wire& actual) {
    std::size_t streamOffset[2] = {0, 0};  // [sent]
    std::size_t total = 0;
    for (std::size_t i = 0; i < std::max(expected.size(), actual.size()); ++i) {
        if (i >= expected.size() || i >= actual.size()) {
            const bool extra = i < actual.size();
            const WireRecord& r = extra ? actual[i] : expected[i];
            return std::string(extra ? "the run has more" : "the run ended early, fewer") +
                   " exchanges than the golden file: record " + std::to_string(i) + " (" +
                   (r.sent ? "sent" : "received") + ", byte " + std::to_string(total) +
                   " of the exchange) " + (extra ? "is extra: " : "is missing: ") +
                   Around(r.bytes, 0);
        }
        const WireRecord &e = expected[i], &a = actual[i];
        if (e.sent != a.sent)
            return "record " + std::to_string(i) + " (byte " + std::to_string(total) +
                   " of the exchange): the golden file has " + (e.sent ? "sent" : "received") +
                   " bytes " + Around(e.bytes, 0) + ", the run " + (a.sent ? "sent" : "received") +
                   " " + Around(a.bytes, 0);
        if (e.bytes != a.bytes) {
            const auto diff =
                std::mismatch(e.bytes.begin(), e.bytes.end(), a.bytes.begin(), a.bytes.end());
            const std::size_t at = static_cast<std::size_t>(diff.first - e.bytes.begin());
            return std::string("first difference in the bytes ") + (e.sent ? "sent" : "received") +
                   ": record " + std::to_string(i) + ", byte " + std::to_string(at) +
                   " of the record, byte " + std::to_string(streamOffset[e.sent] + at) +
                   " of all " + (e.sent ? "sent" : "received") + " bytes, byte " +
                   std::to_string(total + at) +
                   " of the exchange\n  golden: " + Around(e.bytes, at) +
                   "\n  run:    " + Around(a.bytes, at);
        }
        streamOffset[e.sent] += e.bytes.size();
        total += e.bytes.size();
    }
    return "";
}

}  // namespace e2e
