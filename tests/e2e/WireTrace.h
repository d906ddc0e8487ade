#pragma once
// The bytes an update put on the serial line, as the updater's traffic trace
// (flashupdate-cli --verbose) records them, and the golden files they are
// compared with. Consecutive chunks of one direction are joined, so how the
// port cut the replies into reads does not count; nothing else is changed.
#include <string>
#include <vector>

namespace e2e {

struct WireRecord {
    bool sent = false;  // true: written by the updater; false: read by it
    std::string bytes;
};
using Wire = std::vector<WireRecord>;

// The traffic records ("COM:n write|read  len=L:" with their hex line) out of
// a trace; other trace text around them is skipped. Empty with `error` set
// when a record is cut short or its hex line does not hold L bytes.
Wire WireFromTrace(const std::string& trace, std::string& error);

// A golden file: `comments` as '#' lines, then one line per line on the wire,
// "> " for sent and "< " for received bytes; CR, LF, '\' and bytes outside
// printable ASCII are escaped (\r \n \\ \xNN), a line ends after each LF.
std::string WireToText(const Wire& wire, const std::vector<std::string>& comments);
// The wire a golden file holds; empty with `error` set on a malformed line.
Wire WireFromText(const std::string& text, std::string& error);

// "" when both are the same; otherwise where they first differ: the record,
// its direction, the byte offset in that direction's stream and in the whole
// exchange, and some bytes around it from each side.
std::string FirstDifference(const Wire& expected, const Wire& actual);

}  // namespace e2e
