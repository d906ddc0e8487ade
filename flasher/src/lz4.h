#ifndef FLASHER_LZ4_H
#define FLASHER_LZ4_H

#include <stdint.h>

/* Decodes one LZ4 block (the block format) into out. Returns the bytes
 * written, or -1 when the block is malformed or would overrun either
 * buffer. Needs no memory beyond the two buffers. */
int32_t Lz4Decode(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t outCapacity);

#endif
