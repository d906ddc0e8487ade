/* The frames between the updater and its flashing program in the chip's RAM.
 *
 * Every frame is SLIP framed (END 0xC0 before and after, ESC 0xDB followed by
 * 0xDC for a 0xC0 and 0xDD for a 0xDB inside) and carries, before the
 * framing: a code, a sequence number, the payload, and the CRC-32 (IEEE,
 * little endian) of code, sequence number and payload. Numbers are little
 * endian.
 *
 * The updater sends one request at a time and waits for its reply (the
 * chip's flash commands stop the CPU, so nothing may arrive meanwhile). A
 * reply carries the request's code with the top bit set, the same sequence
 * number, a status and its data. A request whose sequence number equals the
 * last one handled is answered with the same reply again, without running
 * it twice: a write whose reply was lost is never written twice. A frame
 * with a bad CRC or length is answered by a NAK, and the updater sends its
 * request again.
 *
 * Included by the flashing program (C) and by the updater (C++). */
#ifndef FLASHER_PROTOCOL_H
#define FLASHER_PROTOCOL_H

#define RF_SLIP_END 0xC0
#define RF_SLIP_ESC 0xDB
#define RF_SLIP_ESC_END 0xDC
#define RF_SLIP_ESC_ESC 0xDD

/* Requests. */
#define RF_PING 0x01  /* -> info */
#define RF_BAUD 0x02  /* u32 rate -> status; see below */
#define RF_ERASE 0x03 /* u32 first sector, u32 last sector -> status */
#define RF_WRITE 0x04 /* u32 flash address, u16 size, u8 encoding, data -> status, u32 offset */
#define RF_HASH 0x05  /* u32 address, u32 length -> status, SHA-256 (32 bytes) */
#define RF_READ 0x06  /* u32 address, u16 length -> status, the bytes */
#define RF_START 0x07 /* -> status; then the chip resets and its boot ROM starts the firmware */

#define RF_REPLY 0x80 /* added to the request's code in its reply */
#define RF_READY 0x7F /* sent once at start, sequence number 0: status, info */
#define RF_NAK 0xFF   /* a frame that could not be taken: status */

/* Write encodings: the data decode to exactly size bytes. */
#define RF_RAW 0
#define RF_LZ4 1 /* one LZ4 block (the block format, no frame header) */

/* Statuses: 0 and the boot ROM's IAP codes 1..19 as they are, then the
 * program's own. */
#define RF_OK 0
#define RF_BAD_LENGTH 0x40    /* the payload does not fit the request */
#define RF_BAD_DATA 0x41      /* the write's data do not decode to its size */
#define RF_UNKNOWN 0x42       /* no such request */
#define RF_BAD_BAUD 0x43      /* the rate cannot be made from this clock */
#define RF_BAD_RANGE 0x44     /* outside the flash, or not aligned as required */
#define RF_BAD_FRAME 0x45     /* NAK: CRC or framing wrong */
#define RF_WRITE_DIFFERS 0x46 /* the flash does not hold what was written (offset follows) */

/* Info (PING reply and READY), 24 bytes: u8 version, u8 core (0 Cortex-M3,
 * 1 ARM7TDMI), u16 copy block size, u16 largest request payload, u16 largest
 * read, u32 CPU clock in kHz, u32 current baud rate, u32 part ID, u32 flash
 * size in bytes. */
#define RF_VERSION 1
#define RF_INFO_BYTES 24

/* Baud change: the reply goes at the old rate; then the program switches and
 * waits RF_BAUD_TRIAL_MS for a good frame at the new rate. One confirms the
 * rate; none, and the program goes back to the old rate. */
#define RF_BAUD_TRIAL_MS 2000

#define RF_HASH_BYTES 32

#endif
