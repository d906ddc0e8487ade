/* The flashing program: started by the boot ROM's Go in the chip's RAM, it
 * takes the updater's requests over UART0 as checked frames and writes the
 * flash through the boot ROM's IAP entry. It never writes outside what a
 * request names, and only through IAP. */
#include <stdint.h>

#include "../protocol.h"
#include "chip.h"
#include "clock.h"
#include "frame.h"
#include "iap.h"
#include "lz4.h"
#include "sha256.h"
#include "uart.h"

#define WRITE_HEADER 7u
#define MAX_PAYLOAD (WRITE_HEADER + BLOCK_SIZE)
#define RX_CAPACITY (2u + MAX_PAYLOAD + 4u)
#define REPLY_CAPACITY (3u + (MAX_READ > RF_INFO_BYTES ? MAX_READ : RF_INFO_BYTES))
#define MAX_SECTORS 64

static uint8_t g_rx[RX_CAPACITY] __attribute__((aligned(4)));
static uint8_t g_block[BLOCK_SIZE] __attribute__((aligned(4)));
/* The last reply, sent again for a request repeated with its sequence number. */
static uint8_t g_reply[REPLY_CAPACITY];
static uint32_t g_replyLength;
static int g_haveLast;
static uint8_t g_lastCode;
static uint8_t g_lastSeq;

static uint32_t g_partId;
static uint32_t g_lastSector;
static uint32_t g_flashSize;

static uint32_t Get32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static void Put16(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

static void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

static uint32_t SectorStart(uint32_t sector) {
    if (sector <= SMALL_SECTORS) return sector * SMALL_SECTOR_BYTES;
    return SMALL_SECTORS * SMALL_SECTOR_BYTES + (sector - SMALL_SECTORS) * LARGE_SECTOR_BYTES;
}

static uint32_t SectorOf(uint32_t address) {
    const uint32_t small = SMALL_SECTORS * SMALL_SECTOR_BYTES;
    if (address < small) return address / SMALL_SECTOR_BYTES;
    return SMALL_SECTORS + (address - small) / LARGE_SECTOR_BYTES;
}

/* The flash's last sector: the highest one the IAP prepares. A prepare
 * alone changes nothing; the next erase or copy would clear it. */
static void FindFlashSize(void) {
    g_lastSector = 0;
    for (uint32_t s = 1; s < MAX_SECTORS; ++s) {
        if (IapPrepare(s, s) != 0) break;
        g_lastSector = s;
    }
    g_flashSize = SectorStart(g_lastSector + 1);
}

static int InFlash(uint32_t address, uint32_t length) {
    return address <= g_flashSize && length <= g_flashSize - address;
}

static void Info(uint8_t* p) {
    p[0] = RF_VERSION;
    p[1] = FLASHER_CORE;
    Put16(p + 2, BLOCK_SIZE);
    Put16(p + 4, MAX_PAYLOAD);
    Put16(p + 6, MAX_READ);
    Put32(p + 8, (ClockCpuHz() + 500u) / 1000u);
    Put32(p + 12, UartBaud());
    Put32(p + 16, g_partId);
    Put32(p + 20, g_flashSize);
}

/* Erase: the IAP's own sector checks apply (INVALID_SECTOR). */
static uint32_t Erase(const uint8_t* p, uint32_t length) {
    if (length != 8) return RF_BAD_LENGTH;
    const uint32_t first = Get32(p);
    const uint32_t last = Get32(p + 4);
    const uint32_t status = IapPrepare(first, last);
    return status != 0 ? status : IapErase(first, last);
}

/* Write: decode into the block buffer, copy it to the flash, then compare. */
static uint32_t Write(const uint8_t* p, uint32_t length, uint8_t* data, uint32_t* dataLength) {
    if (length < WRITE_HEADER) return RF_BAD_LENGTH;
    const uint32_t address = Get32(p);
    const uint32_t size = (uint32_t)p[4] | (uint32_t)p[5] << 8;
    const uint8_t encoding = p[6];
    const uint8_t* in = p + WRITE_HEADER;
    const uint32_t inLength = length - WRITE_HEADER;
    if ((size != 256u && size != 512u && size != 1024u && size != 4096u) || size > BLOCK_SIZE ||
        address % size != 0 || !InFlash(address, size)) {
        return RF_BAD_RANGE;
    }
    if (encoding == RF_RAW) {
        if (inLength != size) return RF_BAD_DATA;
        for (uint32_t i = 0; i < size; ++i) g_block[i] = in[i];
    } else if (encoding == RF_LZ4) {
        if (Lz4Decode(in, inLength, g_block, size) != (int32_t)size) return RF_BAD_DATA;
    } else {
        return RF_BAD_DATA;
    }
    const uint32_t sector = SectorOf(address);
    uint32_t status = IapPrepare(sector, sector);
    if (status == 0) status = IapCopy(address, g_block, size);
    if (status != 0) return status;
    uint32_t offset = 0;
    if (IapCompare(address, g_block, size, &offset) != 0) {
        Put32(data, offset);
        *dataLength = 4;
        return RF_WRITE_DIFFERS;
    }
    return RF_OK;
}

static uint32_t Hash(const uint8_t* p, uint32_t length, uint8_t* data, uint32_t* dataLength) {
    if (length != 8) return RF_BAD_LENGTH;
    const uint32_t address = Get32(p);
    const uint32_t count = Get32(p + 4);
    if (!InFlash(address, count)) return RF_BAD_RANGE;
    Sha256((const uint8_t*)address, count, data);
    *dataLength = RF_HASH_BYTES;
    return RF_OK;
}

static uint32_t Read(const uint8_t* p, uint32_t length, uint8_t* data, uint32_t* dataLength) {
    if (length != 6) return RF_BAD_LENGTH;
    const uint32_t address = Get32(p);
    const uint32_t count = (uint32_t)p[4] | (uint32_t)p[5] << 8;
    if (count > MAX_READ || !InFlash(address, count)) return RF_BAD_RANGE;
    const uint8_t* from = (const uint8_t*)address;
    for (uint32_t i = 0; i < count; ++i) data[i] = from[i];
    *dataLength = count;
    return RF_OK;
}

static void SendReply(void) { FrameSend(g_reply, g_replyLength); }

/* The chip resets; its boot ROM starts the firmware when the vector
 * checksum is valid, as at power-up. */
static void ResetChip(void) {
    UartDrain();
#if defined(FLASHER_ARM7)
    REG(WDT_BASE + 0x04) = 0xFF; /* WDTC: the shortest time-out */
    REG(WDT_BASE + 0x00) = 3;    /* WDMOD: enable, reset on time-out */
    REG(WDT_BASE + 0x08) = 0xAA; /* WDFEED starts it */
    REG(WDT_BASE + 0x08) = 0x55;
#else
    REG(SCB_AIRCR) = 0x05FA0004u; /* SYSRESETREQ */
#endif
    for (;;) {
    }
}

void FlasherMain(void) {
    /* Address 0 shows the flash, not the boot ROM's vectors: hashes and
     * compares of sector 0 see what is stored there. */
    MEMMAP = 1;
    g_partId = IapPartId();
    ClockRead(g_partId);
    UartInit();
    FindFlashSize();

    g_reply[0] = RF_READY;
    g_reply[1] = 0;
    g_reply[2] = RF_OK;
    Info(g_reply + 3);
    g_replyLength = 3 + RF_INFO_BYTES;
    SendReply();

    uint32_t oldDivisor = 0;
    uint32_t oldFdr = 0;
    int trial = 0;
    uint32_t trialStart = 0;
    for (;;) {
        uint32_t length = 0;
        uint32_t waitMs = 0;
        if (trial) {
            const uint32_t spent = ClockMsSince(trialStart);
            waitMs = spent < RF_BAUD_TRIAL_MS ? RF_BAUD_TRIAL_MS - spent : 1;
        }
        const enum FrameResult got = FrameReceive(g_rx, sizeof g_rx, &length, waitMs);
        if (got == FRAME_TIMEOUT) {
            /* No good frame at the new rate: back to the old one. */
            UartSetDivisor(oldDivisor, oldFdr);
            trial = 0;
            continue;
        }
        if (got == FRAME_BAD) {
            if (!trial) {
                const uint8_t nak[3] = {RF_NAK, 0, RF_BAD_FRAME};
                FrameSend(nak, sizeof nak);
            }
            continue;
        }
        trial = 0; /* a good frame at the new rate confirms it */
        const uint8_t code = g_rx[0];
        const uint8_t seq = g_rx[1];
        if (g_haveLast && code == g_lastCode && seq == g_lastSeq) {
            SendReply();
            continue;
        }
        const uint8_t* payload = g_rx + 2;
        const uint32_t payloadLength = length - 2;
        uint8_t* data = g_reply + 3;
        uint32_t dataLength = 0;
        uint32_t status = RF_OK;
        uint32_t newDivisor = 0;
        uint32_t newFdr = 0;
        switch (code) {
            case RF_PING:
                Info(data);
                dataLength = RF_INFO_BYTES;
                break;
            case RF_BAUD:
                if (payloadLength != 4) {
                    status = RF_BAD_LENGTH;
                } else if (!UartDivisorFor(Get32(payload), &newDivisor, &newFdr)) {
                    status = RF_BAD_BAUD;
                }
                break;
            case RF_ERASE:
                status = Erase(payload, payloadLength);
                break;
            case RF_WRITE:
                status = Write(payload, payloadLength, data, &dataLength);
                break;
            case RF_HASH:
                status = Hash(payload, payloadLength, data, &dataLength);
                break;
            case RF_READ:
                status = Read(payload, payloadLength, data, &dataLength);
                break;
            case RF_START:
                break;
            default:
                status = RF_UNKNOWN;
                break;
        }
        g_reply[0] = (uint8_t)(code | RF_REPLY);
        g_reply[1] = seq;
        g_reply[2] = (uint8_t)status;
        g_replyLength = 3 + dataLength;
        g_haveLast = 1;
        g_lastCode = code;
        g_lastSeq = seq;
        SendReply();
        if (code == RF_BAUD && status == RF_OK) {
            UartDrain();
            UartGetDivisor(&oldDivisor, &oldFdr);
            UartSetDivisor(newDivisor, newFdr);
            trial = 1;
            trialStart = ClockTicks();
            g_haveLast = 0; /* the confirming frame is taken as new */
        } else if (code == RF_START && status == RF_OK) {
            ResetChip();
        }
    }
}
