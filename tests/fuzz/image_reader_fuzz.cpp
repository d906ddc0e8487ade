// Feeds arbitrary bytes to the image file reader and the sector-image
// builder, as an image file from an unknown source would reach them.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "image/FirmwareImage.h"
#include "image/ImageArchive.h"
#include "image/SectorLayout.h"

namespace {

const std::string& ScratchFile() {
    static const std::string path = "/tmp/image_reader_fuzz_" + std::to_string(getpid());
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The archive reader straight from memory.
    CMemoryArchiveSource memory(data, size);
    std::uint32_t elements = 0;
    ReadImageArchive(memory, [&](const CBinDataObj* element) {
        ++elements;
        if (element != nullptr) {
            std::uint8_t payload[CBinDataObj::kMaxPayload];
            int n = 0;
            element->GetPayload(payload, &n);
        }
    });

    // The whole load through a file, for each flash layout.
    std::FILE* f = std::fopen(ScratchFile().c_str(), "wb");
    if (f == nullptr) return 0;
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
    for (const int last : {29, 10, 7}) {
        CSectorLayout layout;
        layout.SetupSectorLayout(last);
        CFirmwareImage image;
        if (image.LoadImage(ScratchFile(), layout) == 1) {
            std::uint8_t buffer[32768];
            std::uint32_t address = 0;
            for (int s = 0; s <= last; ++s) image.GetSectorImage(buffer, &address, s);
        }
    }
    std::remove(ScratchFile().c_str());
    return 0;
}
