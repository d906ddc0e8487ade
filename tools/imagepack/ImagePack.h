#pragma once
// The jobs of imagepack beside packing (image/ImagePacking.h): unpack an
// image file into Intel HEX, and describe what the updater would flash.
#include <cstdint>
#include <iosfwd>
#include <random>
#include <string>
#include <vector>

#include "image/ImagePacking.h"

// Reads the records of an image file. False with a reason when the file
// cannot be read or is not a well-formed image.
struct ImageContents {
    std::uint32_t elements = 0;
    std::uint32_t skipped = 0;  // empty, invalid or with a length out of range
    std::vector<std::vector<std::uint8_t>> records;
};
bool ReadImageFile(const std::string& path, ImageContents& contents, std::string& error);

// Intel HEX text of the records; `warnings` receives one line per record
// whose count byte or checksum was wrong (written corrected) or that holds
// no record at all (left out).
std::string UnpackToHex(const ImageContents& contents, std::vector<std::string>& warnings);

// Last sector number of a CPU name, or -1 for an unknown one.
int LastSectorOfCpu(const std::string& cpu);

// Prints records, address ranges and the sector images the updater would
// build; returns false when the updater would reject the image.
bool PrintImageInfo(const std::string& path, const std::string& cpu, std::ostream& out);
