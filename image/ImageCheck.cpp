#include "image/ImageCheck.h"

#include <cstdio>

#include "image/SectorLayout.h"

namespace {

// The layout whose flash is `flashBytes`: 128 KB is the LPC2364's, 256 KB
// the LPC1765's, anything else the 512 KB of the largest parts.
int LastSectorForFlash(std::uint32_t flashBytes) {
    if (flashBytes <= 128u * 1024u) return 10;
    if (flashBytes <= 256u * 1024u) return 21;
    return 29;
}

std::string FileName(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string ImageRefusal(const CFirmwareImage& image, const std::string& name,
                         std::uint32_t flashBytes, const std::string& chip,
                         const std::string& consequence) {
    char text[400];
    if (image.DataEnd() > flashBytes) {
        std::snprintf(text, sizeof text,
                      "Image too large: %s holds data up to address 0x%08llX (%llu bytes of "
                      "flash), but %s has %u bytes (%u KB) of flash. %s",
                      name.c_str(), static_cast<unsigned long long>(image.DataEnd() - 1),
                      static_cast<unsigned long long>(image.DataEnd()), chip.c_str(), flashBytes,
                      flashBytes / 1024u, consequence.c_str());
        return text;
    }
    if (image.SectorImages().empty()) {
        std::snprintf(text, sizeof text, "Image empty: %s holds no data to write. %s", name.c_str(),
                      consequence.c_str());
        return text;
    }
    if (!image.HasSectorImage(0)) {
        // Sector 0 is erased either way: without the vector table the boot
        // ROM never starts the new firmware, whatever else was written.
        std::snprintf(text, sizeof text,
                      "Image without vector table: %s holds no data at flash address 0, so the "
                      "chip would not start after the update. %s",
                      name.c_str(), consequence.c_str());
        return text;
    }
    return {};
}

ImageFileCheck CheckImageFile(const std::string& path, std::uint32_t flashBytes,
                              const std::string& consequence) {
    ImageFileCheck check;
    CFirmwareImage image;
    CSectorLayout layout;
    layout.SetupSectorLayout(LastSectorForFlash(flashBytes));
    const int loaded = image.LoadImage(path, layout);
    check.digest = image.Digest();
    if (loaded != 1) {
        check.message = image.LoadError().text;
        return check;
    }
    check.loaded = true;
    check.endAddress = image.DataEnd();
    check.dataBytes = image.DataBytes();
    const std::string chip =
        flashBytes >= kLargestFlashBytes ? "the largest supported chip" : "the chip";
    check.message = ImageRefusal(image, FileName(path), flashBytes, chip, consequence);
    check.ok = check.message.empty();
    return check;
}
