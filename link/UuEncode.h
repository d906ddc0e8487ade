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

// Decodes one line of the bootloader's read-memory answer (without its line
// end) into `out` (room for 45 bytes). Both the blank and '`' stand for 0.
// Returns the byte count, or -1 when the line is not a well-formed UU line
// of 1..45 bytes (a character outside 0x20..0x60, or too few characters).
int UuDecodeLine(const char* line, int length, std::uint8_t* out);
