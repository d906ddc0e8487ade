#ifndef FLASHER_SHA256_H
#define FLASHER_SHA256_H

#include <stdint.h>

/* SHA-256 of length bytes at data, into digest (32 bytes). */
void Sha256(const uint8_t* data, uint32_t length, uint8_t* digest);

#endif
