#include "uart.h"

#include "chip.h"
#include "clock.h"

#define FIFO_BYTES 16u

void UartInit(void) {
    /* FIFOs on; they are not reset, so no byte already received is lost. */
    U0FCR = 0x01;
}

int UartRead(void) {
    if ((U0LSR & LSR_RDR) == 0) return -1;
    return (int)(U0RBR & 0xFFu);
}

/* Bytes the transmit FIFO still takes without another look at THRE. */
static uint32_t g_room;

void UartWrite(const uint8_t* data, uint32_t length) {
    while (length-- > 0) {
        if (g_room == 0) {
            while ((U0LSR & LSR_THRE) == 0) {
            }
            g_room = FIFO_BYTES; /* THRE: the whole FIFO is free */
        }
        U0THR = *data++;
        --g_room;
    }
}

void UartDrain(void) {
    while ((U0LSR & LSR_TEMT) == 0) {
    }
    g_room = FIFO_BYTES;
}

void UartGetDivisor(uint32_t* divisor, uint32_t* fdr) {
    U0LCR = 0x83; /* 8N1, divisor latch */
    *divisor = (U0DLM & 0xFFu) << 8 | (U0DLL & 0xFFu);
    U0LCR = 0x03;
    *fdr = U0FDR & 0xFFu;
}

void UartSetDivisor(uint32_t divisor, uint32_t fdr) {
    U0LCR = 0x83;
    U0DLL = divisor & 0xFFu;
    U0DLM = (divisor >> 8) & 0xFFu;
    U0LCR = 0x03;
    U0FDR = fdr;
}

static uint32_t RateOf(uint32_t divisor, uint32_t fdr) {
    const uint32_t add = fdr & 0xFu;
    const uint32_t mul = (fdr >> 4) & 0xFu;
    if (divisor == 0 || mul == 0) return 0;
    /* PCLK / (16 * DL * (1 + add / mul)) = PCLK * mul / (16 * DL * (mul + add));
     * a peripheral clock up to 100 MHz times 15 still fits 32 bits. */
    const uint32_t num = ClockUartHz() * (add == 0 ? 1u : mul);
    const uint32_t den = 16u * divisor * (add == 0 ? 1u : mul + add);
    return (num + den / 2u) / den;
}

uint32_t UartBaud(void) {
    uint32_t divisor;
    uint32_t fdr;
    UartGetDivisor(&divisor, &fdr);
    return RateOf(divisor, fdr);
}

int UartDivisorFor(uint32_t baud, uint32_t* divisor, uint32_t* fdr) {
    uint32_t bestError = baud;
    for (uint32_t mul = 1; mul <= 15u; ++mul) {
        for (uint32_t add = 0; add < mul; ++add) {
            /* The UART needs DIVADDVAL 0, or a divisor of at least 3. */
            const uint32_t den = 16u * baud * (mul + add);
            const uint32_t dl = (ClockUartHz() * mul + den / 2u) / den;
            if (dl == 0 || dl > 0xFFFFu || (add != 0 && dl < 3u)) continue;
            const uint32_t rate = RateOf(dl, add | mul << 4);
            const uint32_t error = rate > baud ? rate - baud : baud - rate;
            if (error < bestError) {
                bestError = error;
                *divisor = dl;
                *fdr = add | mul << 4;
            }
        }
    }
    return bestError * 1000u <= baud * 15u;
}
