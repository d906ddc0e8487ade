#pragma once
// What can be said of an image file before any PLC is touched: it is there,
// it reads, it holds data, and its data fits the flash.
#include <cstdint>
#include <string>

#include "image/FirmwareImage.h"

// The flash of the largest supported chip (LPC1768, LPC1788: 512 KB).
inline constexpr std::uint32_t kLargestFlashBytes = 512u * 1024u;

struct ImageFileCheck {
    bool ok = false;
    bool loaded = false;  // the file was read as an image (a refusal is of its data)
    std::string message;  // why not, in the product's words; empty when ok
    std::uint64_t endAddress = 0;
    std::uint64_t dataBytes = 0;
    ImageDigest digest;  // of the bytes read (incomplete when the file could not be read)
};

// Reads the image file at `path` as the updater does and places its data in
// a flash of `flashBytes`; `consequence` ends a refusal's text.
ImageFileCheck CheckImageFile(const std::string& path,
                              std::uint32_t flashBytes = kLargestFlashBytes,
                              const std::string& consequence = "Nothing was sent to the PLC.");

// The refusal of a loaded image that cannot be programmed as a whole into a
// flash of `flashBytes` on `chip`, or that holds no vector table at address 0 (a CPU name, or a
// phrase such as "the largest supported chip"); empty when the image can be programmed.
// `consequence` ends the text ("Nothing was erased.").
std::string ImageRefusal(const CFirmwareImage& image, const std::string& name,
                         std::uint32_t flashBytes, const std::string& chip,
                         const std::string& consequence);
