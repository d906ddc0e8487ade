/* The registers the flashing program uses, from the parts' user manuals
 * (UM10360 LPC17xx, UM10470 LPC178x, UM10211 LPC23xx), and what differs
 * between the two builds. */
#ifndef FLASHER_CHIP_H
#define FLASHER_CHIP_H

#include <stdint.h>

#define REG(address) (*(volatile uint32_t*)(address))

#if defined(FLASHER_ARM7)
/* LPC23xx (ARM7TDMI). */
#define UART0_BASE 0xE000C000u
#define TIMER0_BASE 0xE0004000u
#define SYSCON_BASE 0xE01FC000u
#define WDT_BASE 0xE0000000u
#define IAP_ENTRY 0x7FFFFFF1u
#define SMALL_SECTORS 8
#define FLASHER_CORE 1
/* 8 KB of RAM: half-kilobyte blocks leave room for code and stack. */
#define BLOCK_SIZE 512
#define MAX_READ 256
#else
/* LPC17xx and LPC178x (Cortex-M3). */
#define UART0_BASE 0x4000C000u
#define TIMER0_BASE 0x40004000u
#define SYSCON_BASE 0x400FC000u
#define SCB_AIRCR 0xE000ED0Cu
#define IAP_ENTRY 0x1FFF1FF1u
#define SMALL_SECTORS 16
#define FLASHER_CORE 0
#define BLOCK_SIZE 4096
#define MAX_READ 1024
#endif

#define SMALL_SECTOR_BYTES 4096u
#define LARGE_SECTOR_BYTES 32768u

/* UART0 */
#define U0RBR REG(UART0_BASE + 0x00)
#define U0THR REG(UART0_BASE + 0x00)
#define U0DLL REG(UART0_BASE + 0x00)
#define U0DLM REG(UART0_BASE + 0x04)
#define U0FCR REG(UART0_BASE + 0x08)
#define U0LCR REG(UART0_BASE + 0x0C)
#define U0LSR REG(UART0_BASE + 0x14)
#define U0FDR REG(UART0_BASE + 0x28)
#define LSR_RDR 0x01u
#define LSR_THRE 0x20u
#define LSR_TEMT 0x40u
#define LCR_DLAB 0x80u

/* TIMER0 */
#define T0TCR REG(TIMER0_BASE + 0x04)
#define T0TC REG(TIMER0_BASE + 0x08)
#define T0PR REG(TIMER0_BASE + 0x0C)

/* System control */
#define MEMMAP REG(SYSCON_BASE + 0x040)
#define PLL0CFG REG(SYSCON_BASE + 0x084)
#define PLL0STAT REG(SYSCON_BASE + 0x088)
#define PCONP REG(SYSCON_BASE + 0x0C4)
#define CCLKCFG REG(SYSCON_BASE + 0x104) /* LPC178x: CCLKSEL */
#define CLKSRCSEL REG(SYSCON_BASE + 0x10C)
#define PCLKSEL0 REG(SYSCON_BASE + 0x1A8) /* LPC178x: PCLKSEL */

#endif
