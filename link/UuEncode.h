#pragma once
// UU encoding of one data line for the bootloader's write-to-RAM command,
// also used for the printable filler of image elements.
#include <cstdint>

// Longest line: 45 bytes give 1 + 60 characters.
inline constexpr int kUuMaxLineBytes = 45;
inline constexpr int kUuMaxLineChars = 61;

// Encodes 1..45 bytes as one line: the count + 0x20, then 4 characters for
// every 3 bytes (a last group of 1 or 2 is padded with zeros); a 6-bit value
// v is written as v + 0x20, and 0 as '`'. Writes no CR LF and no terminator.
// Returns the number of characters written (1 + 4 * ceil(count / 3)), or -1
// for a count outside 1..45 or a null pointer.
int UuEncodeLine(const std::uint8_t* data, int count, char* out);
