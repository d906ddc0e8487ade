#include "link/TrafficTrace.h"

#include <cstdio>
#include <cstring>

#include "config/TraceChannel.h"

namespace {

// Appends an item to the text; when it would not fit (with room kept for the
// closing CR LF), the text so far is sent and a new piece begins.
void AppendItem(CTraceChannel* trace, std::array<char, kTraceTextSize>& text, const char* item) {
    const std::size_t used = std::strlen(text.data());
    const std::size_t add = std::strlen(item);
    if (used + add + 3 > text.size()) {
        if (trace != nullptr) trace->Trace(text.data());
        text.fill(0);
        std::memcpy(text.data(), item, add);
        return;
    }
    std::memcpy(text.data() + used, item, add + 1);
}

void Finish(CTraceChannel* trace, std::array<char, kTraceTextSize>& text) {
    AppendItem(trace, text, "\r\n");
    if (trace != nullptr) trace->Trace(text.data());
}

}  // namespace

void TraceTraffic(CTraceChannel* trace, int port, int bBinary, const char* direction,
                  const std::uint8_t* data, int len, std::array<char, kTraceTextSize>& traceText,
                  std::array<char, kTraceItemSize>& traceItem) {
    if (data == nullptr || len < 0) len = 0;
    traceText.fill(0);
    traceItem.fill(0);
    std::snprintf(traceText.data(), traceText.size(), "COM:%d %s len=%d:\n", port,
                  direction != nullptr ? direction : "", len);
    for (int i = 0; i < len; ++i) {
        const std::uint8_t byte = data[i];
        // Control characters and every byte from 0x80 up (negative as a signed
        // char) are shown in hex.
        if (bBinary != 0 || static_cast<signed char>(byte) < 32) {
            std::snprintf(traceItem.data(), traceItem.size(), "%02x", byte);
        } else {
            std::snprintf(traceItem.data(), traceItem.size(), "%c", static_cast<char>(byte));
        }
        AppendItem(trace, traceText, traceItem.data());
    }
    Finish(trace, traceText);

    traceText.fill(0);
    traceItem.fill(0);
    for (int i = 0; i < len; ++i) {
        std::snprintf(traceItem.data(), traceItem.size(), "%02X ", data[i]);
        AppendItem(trace, traceText, traceItem.data());
    }
    Finish(trace, traceText);
    traceText.fill(0);
    traceItem.fill(0);
}
