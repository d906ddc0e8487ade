#pragma once
// A maker's data, Intel HEX or a raw binary, read with the checks an image
// needs and packed into the records of a firmware image file. imagepack and
// flashupdate-cli --image both pack through here.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "image/ImageDigest.h"
#include "image/IntelHex.h"

// Data bytes in one packed record: the conventional 16, aligned to 16-byte
// addresses, so no record crosses a sector end or a 64 KB boundary.
inline constexpr std::uint32_t kPackRecordData = 16;

// The archive bytes of the records for `segments`: an extended linear
// address record first and wherever the upper address changes, data
// records, the end-of-file record last; one element each, filler drawn
// from `random`.
std::vector<std::uint8_t> PackImage(const std::vector<HexSegment>& segments, std::mt19937& random);

// What a file given as an image is.
enum class ImageInputKind {
    kImageFile,  // a firmware image file, loaded as it is
    kIntelHex,
    kBinary,   // raw bytes from a start address
    kUnknown,  // none of these can be told
};

// The rule: the extension .hex or .ihex (any case) is Intel HEX; a file whose
// first bytes introduce the image archive's element class is an image file;
// otherwise .bin (any case), or any name when a start address was given, is
// a raw binary. Anything else is unknown, never guessed.
ImageInputKind DetectImageInputKind(const std::string& path, bool addressGiven);

// The data of the file at `path`: Intel HEX text, or (binary) its bytes from
// `address`. False with "PATH: reason" in `error` when the file cannot be
// read, is malformed, reaches beyond the 32-bit address space or holds no
// data: an image without data would only erase a PLC. `digest`, when given,
// receives the length and SHA-256 of the bytes read from the file.
bool ReadPackInput(const std::string& path, bool binary, std::uint32_t address,
                   std::vector<HexSegment>& segments, std::string& error,
                   ImageDigest* digest = nullptr);
