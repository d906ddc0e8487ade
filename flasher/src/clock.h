#ifndef FLASHER_CLOCK_H
#define FLASHER_CLOCK_H

#include <stdint.h>

/* Reads the clock registers once; starts TIMER0 for ClockMs. */
void ClockRead(uint32_t partId);
uint32_t ClockCpuHz(void);
uint32_t ClockUartHz(void);
/* TIMER0's count now, and the milliseconds since such a count (right
 * across the counter's wrap, for spans shorter than it: minutes). */
uint32_t ClockTicks(void);
uint32_t ClockMsSince(uint32_t ticks);

#endif
