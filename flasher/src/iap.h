#ifndef FLASHER_IAP_H
#define FLASHER_IAP_H

#include <stdint.h>

/* The boot ROM's IAP entry: prepare, copy, erase and the identification.
 * Each returns the IAP status (0 success). */
uint32_t IapPrepare(uint32_t first, uint32_t last);
uint32_t IapCopy(uint32_t flashAddress, const void* ram, uint32_t count);
uint32_t IapErase(uint32_t first, uint32_t last);
uint32_t IapCompare(uint32_t flashAddress, const void* ram, uint32_t count, uint32_t* offset);
uint32_t IapPartId(void);

#endif
