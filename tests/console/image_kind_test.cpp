// The rule that tells what a file given to --image is: Intel HEX by its
// name, an image file by its content, a raw binary by its name or an
// address, and nothing guessed beyond that.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "image/ImagePacking.h"
#include "support/Scratch.h"

namespace {

std::string PackedImage() {
    std::mt19937 random(5);
    const std::vector<std::uint8_t> bytes =
        PackImage({{0x100, std::vector<std::uint8_t>(40, 0xA5)}}, random);
    return std::string(bytes.begin(), bytes.end());
}

TEST(ImageKind, ExtensionContentAndAddressDecide) {
    const testsupport::Scratch scratch("ImageKind");
    const std::string image = PackedImage();
    // A firmware binary starts with its vector table.
    const std::string firmware("\x00\x80\x00\x10\xC1\x01\x00\x00", 8);
    const struct {
        const char* name;
        std::string content;
        bool address;
        ImageInputKind kind;
    } cases[] = {
        {"fw.hex", ":00000001FF\n", false, ImageInputKind::kIntelHex},
        {"FW.HEX", ":00000001FF\n", false, ImageInputKind::kIntelHex},
        {"fw.ihex", ":00000001FF\n", false, ImageInputKind::kIntelHex},
        {"fw.hex", ":00000001FF\n", true, ImageInputKind::kIntelHex},  // refused by the caller
        {"ZAN-18AC-R_V31.bin", image, false, ImageInputKind::kImageFile},
        {"fw.img", image, false, ImageInputKind::kImageFile},
        {"noname", image, true, ImageInputKind::kImageFile},  // refused by the caller
        {"app.bin", firmware, false, ImageInputKind::kBinary},
        {"APP.BIN", firmware, true, ImageInputKind::kBinary},
        {"app.raw", firmware, true, ImageInputKind::kBinary},
        {"app.raw", firmware, false, ImageInputKind::kUnknown},
        {"app.elf",
         "\x7f"
         "ELF",
         false, ImageInputKind::kUnknown},
        {"dir.hex/app", firmware, false,
         ImageInputKind::kUnknown},  // the folder's dot is no extension
        {"empty.bin", "", false, ImageInputKind::kBinary},
        // An image cut short keeps its header: the loader names the damage.
        {"cut.bin", image.substr(0, 60), false, ImageInputKind::kImageFile},
    };
    for (const auto& c : cases) {
        const std::string path = scratch.Path() + c.name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        ASSERT_TRUE(testsupport::WriteFile(path, c.content));
        EXPECT_EQ(DetectImageInputKind(path, c.address), c.kind)
            << c.name << (c.address ? " with an address" : "");
    }
}

}  // namespace
