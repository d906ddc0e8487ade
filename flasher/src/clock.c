/* The clocks the boot ROM left: read from the clock registers, never
 * assumed, since boards and boot ROM versions differ. */
#include "clock.h"

#include "chip.h"

static uint32_t g_cclk;
static uint32_t g_uartClock;
static uint32_t g_timerClock;

/* LPC178x parts (part IDs 0x27... and 0x28...) lay the clock registers out
 * differently from the LPC17xx. */
static int Is178x(uint32_t partId) {
    const uint32_t family = partId >> 24;
    return FLASHER_CORE == 0 && (family == 0x27 || family == 0x28);
}

static uint32_t OscillatorHz(int lpc178x) {
    /* Only the internal RC oscillator is known; the boot ROM runs on it. A
     * crystal selected instead is not something the program can measure. */
    if ((CLKSRCSEL & 3u) != 0) return 0;
    return lpc178x ? 12000000u : 4000000u;
}

static void Read17xx(void) {
    const uint32_t in = OscillatorHz(0);
    const uint32_t stat = PLL0STAT;
    uint32_t selected = in;
    /* PLL0 enabled and connected: Fcco = 2 * M * Fin / N (in kHz, so that
     * 32 bits hold it). */
    if ((stat & (1u << 24)) != 0 && (stat & (1u << 25)) != 0) {
        const uint32_t m = (stat & 0x7FFFu) + 1u;
        const uint32_t n = ((stat >> 16) & 0xFFu) + 1u;
        selected = 2u * m * (in / 1000u) / n * 1000u;
    }
    g_cclk = selected / ((CCLKCFG & 0xFFu) + 1u);
    static const uint8_t kDivider[4] = {4, 1, 2, 8};
    g_uartClock = g_cclk / kDivider[(PCLKSEL0 >> 6) & 3u];
    g_timerClock = g_cclk / kDivider[(PCLKSEL0 >> 2) & 3u];
}

static void Read178x(void) {
    const uint32_t in = OscillatorHz(1);
    const uint32_t cclksel = CCLKCFG;
    uint32_t selected = in;
    const uint32_t stat = PLL0STAT;
    /* CCLKSEL bit 8 picks PLL0 (enabled and locked): Fout = M * Fin. */
    if ((cclksel & (1u << 8)) != 0 && (stat & (1u << 8)) != 0 && (stat & (1u << 10)) != 0) {
        selected = in * ((stat & 0x1Fu) + 1u);
    }
    const uint32_t cpuDiv = cclksel & 0x1Fu;
    const uint32_t pclkDiv = PCLKSEL0 & 0x1Fu;
    g_cclk = cpuDiv != 0 ? selected / cpuDiv : 0;
    g_uartClock = pclkDiv != 0 ? selected / pclkDiv : 0;
    g_timerClock = g_uartClock;
}

void ClockRead(uint32_t partId) {
    if (Is178x(partId)) {
        Read178x();
    } else {
        Read17xx();
    }
    /* TIMER0 counts peripheral clock ticks from here on. */
    PCONP |= 1u << 1;
    T0TCR = 2;
    T0PR = 0;
    T0TCR = 1;
}

uint32_t ClockCpuHz(void) { return g_cclk; }
uint32_t ClockUartHz(void) { return g_uartClock; }

uint32_t ClockTicks(void) { return T0TC; }

uint32_t ClockMsSince(uint32_t ticks) {
    const uint32_t perMs = g_timerClock / 1000u;
    return perMs != 0 ? (T0TC - ticks) / perMs : 0;
}
