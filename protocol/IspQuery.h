#pragma once
// Questions to the bootloader besides programming: its boot code version
// (K), the chip's serial number (N), a blank check of sectors (I) and a
// memory read (R). Each is one step whose answer the reply dispatcher reads
// with ParseQueryAnswer; a read is acknowledged by an "OK" step behind it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/OrderObj.h"

// The questions are the steps of the kinds IsQuery() names; their answers:
//   kBootCode      "K": two lines, the boot code version's parts
//   kSerialNumber  "N": four words (LPC17xx and later; others answer 1)
//   kBlankCheck    "I first last": 0, or 8 with the offset and the word found
//   kReadMemory    "R address count": UU lines and their checksum

// Bytes one read step asks for: 8 UU lines. Its answer (about 530
// characters) takes 0.55 s at 9600 bit/s, well inside the step time-out.
inline constexpr std::uint32_t kReadChunkBytes = 360;
// Return codes the answers are judged by.
inline constexpr int kIspSuccess = 0;
inline constexpr int kIspInvalidCommand = 1;
inline constexpr int kIspSectorNotBlank = 8;
inline constexpr int kIspReadProtected = 19;

std::unique_ptr<COrderObj> BootCodeQuery();
std::unique_ptr<COrderObj> SerialNumberQuery();
std::unique_ptr<COrderObj> BlankCheckQuery(int firstSector, int lastSector);
// One read of `count` bytes (a multiple of 4, at most kReadChunkBytes) at
// `address` (word aligned).
std::unique_ptr<COrderObj> ReadQuery(std::uint32_t address, std::uint32_t count);
// The acknowledgement of a read's checksum; any echo completes it.
std::unique_ptr<COrderObj> ReadAcknowledge();
// Reads and acknowledgements for [address, address + count), both word aligned.
void AppendReadMemory(COrderQueue& queue, std::uint32_t address, std::uint32_t count);
// The address and count a read step asks for; false for any other step.
bool ReadRequest(const COrderObj& step, std::uint32_t* address, std::uint32_t* count);

struct IspQueryAnswer {
    bool complete = false;            // every line the answer needs is there
    int status = -1;                  // the return code; -1 when it is not a number
    std::vector<std::string> values;  // the lines after the status
    // A read: the bytes, and whether they are whole and match the checksum.
    std::vector<std::uint8_t> data;
    bool dataOk = false;
};

// The answer to `step` in `bytes`, which begin with the step's echo. Lines
// end at CR; LF bytes are left out (boot ROMs send CR, CR LF or CR LF LF).
IspQueryAnswer ParseQueryAnswer(const COrderObj& step, const std::uint8_t* bytes, int length);
