#include "frame.h"

#include "../protocol.h"
#include "clock.h"
#include "crc32.h"
#include "uart.h"

enum FrameResult FrameReceive(uint8_t* buffer, uint32_t capacity, uint32_t* length,
                              uint32_t timeoutMs) {
    const uint32_t start = ClockTicks();
    uint32_t n = 0;
    int escaped = 0;
    int broken = 0; /* an overflow or a wrong escape: the frame is lost */
    for (;;) {
        const int c = UartRead();
        if (c < 0) {
            if (timeoutMs != 0 && ClockMsSince(start) >= timeoutMs) return FRAME_TIMEOUT;
            continue;
        }
        if (c == RF_SLIP_END) {
            if (n == 0 && !broken) continue; /* between frames */
            if (broken || n < 6) return FRAME_BAD;
            n -= 4;
            const uint32_t crc = (uint32_t)buffer[n] | (uint32_t)buffer[n + 1] << 8 |
                                 (uint32_t)buffer[n + 2] << 16 | (uint32_t)buffer[n + 3] << 24;
            if (Crc32(buffer, n) != crc) return FRAME_BAD;
            *length = n;
            return FRAME_OK;
        }
        uint8_t byte = (uint8_t)c;
        if (escaped) {
            escaped = 0;
            if (byte == RF_SLIP_ESC_END) {
                byte = RF_SLIP_END;
            } else if (byte == RF_SLIP_ESC_ESC) {
                byte = RF_SLIP_ESC;
            } else {
                broken = 1;
            }
        } else if (byte == RF_SLIP_ESC) {
            escaped = 1;
            continue;
        }
        if (n < capacity) {
            buffer[n++] = byte;
        } else {
            broken = 1;
        }
    }
}

static void SendEscaped(const uint8_t* data, uint32_t length) {
    /* Runs of plain bytes go out together, escapes on their own. */
    static const uint8_t kEscEnd[2] = {RF_SLIP_ESC, RF_SLIP_ESC_END};
    static const uint8_t kEscEsc[2] = {RF_SLIP_ESC, RF_SLIP_ESC_ESC};
    uint32_t from = 0;
    for (uint32_t i = 0; i < length; ++i) {
        if (data[i] != RF_SLIP_END && data[i] != RF_SLIP_ESC) continue;
        UartWrite(data + from, i - from);
        UartWrite(data[i] == RF_SLIP_END ? kEscEnd : kEscEsc, 2);
        from = i + 1;
    }
    UartWrite(data + from, length - from);
}

void FrameSend(const uint8_t* body, uint32_t length) {
    static const uint8_t kEnd = RF_SLIP_END;
    const uint32_t crc = Crc32(body, length);
    const uint8_t tail[4] = {(uint8_t)crc, (uint8_t)(crc >> 8), (uint8_t)(crc >> 16),
                             (uint8_t)(crc >> 24)};
    UartWrite(&kEnd, 1);
    SendEscaped(body, length);
    SendEscaped(tail, 4);
    UartWrite(&kEnd, 1);
}
