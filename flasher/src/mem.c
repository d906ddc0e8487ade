/* The two functions the compiler calls for struct and array set-up; no C
 * library is linked. */
#include <stddef.h>
#include <stdint.h>

void* memset(void* to, int value, size_t n) {
    uint8_t* p = to;
    while (n-- > 0) *p++ = (uint8_t)value;
    return to;
}

void* memcpy(void* to, const void* from, size_t n) {
    uint8_t* p = to;
    const uint8_t* q = from;
    while (n-- > 0) *p++ = *q++;
    return to;
}
