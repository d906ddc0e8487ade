#ifndef FLASHER_UART_H
#define FLASHER_UART_H

#include <stdint.h>

/* UART0 as the boot ROM left it (its divisor found by autobaud). */
void UartInit(void);
/* A byte when one is there, else -1. */
int UartRead(void);
void UartWrite(const uint8_t* data, uint32_t length);
/* Waits until every byte written has left the shift register. */
void UartDrain(void);
/* The divisor for a rate from the UART's clock, within 1.5 %; 0 if none. */
int UartDivisorFor(uint32_t baud, uint32_t* divisor, uint32_t* fdr);
void UartSetDivisor(uint32_t divisor, uint32_t fdr);
void UartGetDivisor(uint32_t* divisor, uint32_t* fdr);
/* The rate the divisor registers give. */
uint32_t UartBaud(void);

#endif
