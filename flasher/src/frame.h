#ifndef FLASHER_FRAME_H
#define FLASHER_FRAME_H

#include <stdint.h>

enum FrameResult { FRAME_OK, FRAME_BAD, FRAME_TIMEOUT };

/* Receives one SLIP frame and checks its CRC. *length: the frame's bytes
 * before the CRC (code, sequence number, payload). timeoutMs 0: wait for
 * ever. */
enum FrameResult FrameReceive(uint8_t* buffer, uint32_t capacity, uint32_t* length,
                              uint32_t timeoutMs);
/* Sends bytes as one SLIP frame with their CRC appended. */
void FrameSend(const uint8_t* body, uint32_t length);

#endif
