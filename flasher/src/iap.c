#include "iap.h"

#include "chip.h"
#include "clock.h"

typedef void (*IapEntry)(uint32_t* command, uint32_t* result);

/* The entry is Thumb code on both cores (bit 0 set): on the ARM7 the call
 * goes through BX, which the compiler emits for a call through a pointer. */
static uint32_t Call(uint32_t* command, uint32_t* result) {
    ((IapEntry)IAP_ENTRY)(command, result);
    return result[0];
}

static uint32_t CpuKhz(void) { return (ClockCpuHz() + 500u) / 1000u; }

uint32_t IapPrepare(uint32_t first, uint32_t last) {
    uint32_t command[5] = {50, first, last, 0, 0};
    uint32_t result[5];
    return Call(command, result);
}

uint32_t IapCopy(uint32_t flashAddress, const void* ram, uint32_t count) {
    uint32_t command[5] = {51, flashAddress, (uint32_t)ram, count, CpuKhz()};
    uint32_t result[5];
    return Call(command, result);
}

uint32_t IapErase(uint32_t first, uint32_t last) {
    uint32_t command[5] = {52, first, last, CpuKhz(), 0};
    uint32_t result[5];
    return Call(command, result);
}

uint32_t IapCompare(uint32_t flashAddress, const void* ram, uint32_t count, uint32_t* offset) {
    uint32_t command[5] = {56, flashAddress, (uint32_t)ram, count, 0};
    uint32_t result[5] = {0, 0, 0, 0, 0};
    const uint32_t status = Call(command, result);
    *offset = result[1];
    return status;
}

uint32_t IapPartId(void) {
    uint32_t command[5] = {54, 0, 0, 0, 0};
    uint32_t result[5] = {0, 0, 0, 0, 0};
    Call(command, result);
    return result[1];
}
