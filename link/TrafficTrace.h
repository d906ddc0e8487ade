#pragma once
// The traffic trace of the link, whatever port it uses: for every block
// written and every chunk read, two texts go to the trace channel, a header
// with the bytes as text, and the bytes in hex.
#include <array>
#include <cstdint>

class CTraceChannel;

constexpr int kTraceTextSize = 1024;
constexpr int kTraceItemSize = 10;

// direction is "write" or "read " (with its trailing blank). With bBinary
// every byte is shown in hex in the first text too. A block whose text would
// not fit the 1024-byte buffer is sent in several consecutive pieces; the
// pieces joined give the whole text. trace may be null (nothing is sent).
void TraceTraffic(CTraceChannel* trace, int port, int bBinary, const char* direction,
                  const std::uint8_t* data, int len, std::array<char, kTraceTextSize>& traceText,
                  std::array<char, kTraceItemSize>& traceItem);
