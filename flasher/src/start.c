/* The entry the boot ROM's Go jumps to (first in the image, Thumb code):
 * the program's own stack, cleared .bss, then the main loop. */
#include <stdint.h>

extern uint8_t __bss_start__[];
extern uint8_t __bss_end__[];
void FlasherMain(void);

void Startup(void) {
    for (uint8_t* p = __bss_start__; p < __bss_end__; ++p) *p = 0;
    FlasherMain();
    for (;;) {
    }
}

__attribute__((naked, section(".entry"))) void Entry(void) {
    __asm volatile(
        "ldr r0, =__stack_top\n"
        "mov sp, r0\n"
        "bl Startup\n"
        "b .\n"
        ".ltorg\n");
}
