#pragma once
// The flash an update leaves behind, as bytes from address 0: every sector
// image of the firmware image over erased flash (holes are 0xFF), sector 0
// with the vector checksum word the programming fills in. It ends with the
// last byte of the last sector image; an update leaves the flash after it
// erased. The verify-only run compares the chip with these bytes, and the
// report records their size and SHA-256.
#include <cstdint>
#include <vector>

#include "image/FirmwareImage.h"
#include "image/SectorLayout.h"

std::vector<std::uint8_t> WrittenFlash(const CFirmwareImage& image, const CSectorLayout& layout);
