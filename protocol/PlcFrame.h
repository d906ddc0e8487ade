#pragma once
// Binary request frames to the firmware running on the PLC: station byte,
// command byte, payload, then the CRC-16/MODBUS low-order byte first.
#include <cstdint>

inline constexpr std::uint8_t kPlcStop = 0x42;       // stop the user program
inline constexpr std::uint8_t kPlcReadModel = 0x40;  // read model information
inline constexpr std::uint8_t kPlcEnterIsp = 0xAC;   // restart into the ISP bootloader

// Longest frame built here (enter ISP).
inline constexpr int kPlcMaxFrame = 7;

// Builds the frame of `command` for `station` into buffer (bufferSize bytes)
// and stores its length. `keepProgramData` is the "Keep program data" check
// box, sent in the enter-ISP frame (0x5B kept, 0x00 not). False for any other
// command, a null argument or a buffer too small for the frame.
bool BuildPlcFrame(int command, std::uint8_t station, bool keepProgramData, std::uint8_t* buffer,
                   int bufferSize, int* length);

// The message shown when the frame of `command` cannot be built, or null for
// a command that has none (the read-model request is always buildable, and
// the entry sequences build no other command).
const char* PlcFramePackError(int command);
