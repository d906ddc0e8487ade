#ifndef FLASHER_CRC32_H
#define FLASHER_CRC32_H

#include <stdint.h>

/* CRC-32 (IEEE 802.3, reflected, as zlib's crc32). */
uint32_t Crc32(const uint8_t* data, uint32_t length);

#endif
