#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>

#include "support/Scratch.h"
#include "tests/e2e/E2eSupport.h"

namespace e2e {

static void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

static std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    return v;
}

std::vector<std::uint8_t> MakeFirmware(const std::string& cpu, int size, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> b(static_cast<std::size_t>(size));
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    if (cpu == "LPC2364") {
        // Eight ARM branch instructions; word 5 makes the eight add up to 0.
        for (int i = 0; i < 8; ++i) Put32(b, static_cast<std::size_t>(4 * i), 0xEA000000u + 0x3Eu);
        std::uint32_t sum = 0;
        for (int i = 0; i < 8; ++i)
            if (i != 5) sum += Get32(b, static_cast<std::size_t>(4 * i));
        Put32(b, 20, 0u - sum);
    } else {
        Put32(b, 0, 0x10008000u);  // initial stack pointer in local SRAM
        for (int i = 1; i < 8; ++i)
            Put32(b, static_cast<std::size_t>(4 * i),
                  0x00000101u + 4u * static_cast<std::uint32_t>(i));
        Put32(b, 28, 0);  // the updater fills in the checksum
    }
    return b;
}

std::vector<std::uint8_t> ExpectedFlash(const std::string& cpu,
                                        const std::vector<std::uint8_t>& image) {
    std::vector<std::uint8_t> flash = image;
    if (cpu != "LPC2364" && flash.size() >= 32) {
        std::uint32_t sum = 0;
        for (int i = 0; i < 7; ++i) sum += Get32(flash, static_cast<std::size_t>(4 * i));
        Put32(flash, 28, 0u - sum);
    }
    return flash;
}

void WriteHandoverFlag(const std::string& folder, int port, std::uint32_t baud,
                       const std::string& image) {
    std::vector<std::uint8_t> flag(100, 0);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    flag[4] = static_cast<std::uint8_t>(local.tm_year + 1900 - 2000);
    flag[5] = static_cast<std::uint8_t>(local.tm_mon + 1);
    flag[6] = static_cast<std::uint8_t>(local.tm_mday);
    flag[7] = static_cast<std::uint8_t>(local.tm_hour);
    flag[8] = static_cast<std::uint8_t>(local.tm_min);
    flag[9] = static_cast<std::uint8_t>(local.tm_sec);
    flag[10] = static_cast<std::uint8_t>(port >> 8);  // big-endian
    flag[11] = static_cast<std::uint8_t>(port);
    for (int i = 0; i < 4; ++i) flag[14 + i] = static_cast<std::uint8_t>(baud >> (24 - 8 * i));
    flag.push_back(static_cast<std::uint8_t>(image.size()));
    flag.insert(flag.end(), image.begin(), image.end());
    testsupport::WriteFile(folder + "quil2.bin.flg", flag);
}

std::vector<std::string> FieldLine() {
    return {"--baud", std::to_string(kFieldBaud), "--split", "random"};
}

bool Workspace::PackImage(const std::vector<std::uint8_t>& bytes, const std::string& imageName) {
    firmware = bytes;
    testsupport::WriteFile(folder + "fw.bin", bytes);
    Process pack({Bin("imagepack"), "pack", "--binary", folder + "fw.bin", "--address", "0", "-o",
                  folder + imageName, "--seed", "7"});
    return pack.Wait(std::chrono::seconds(60)) == 0;
}

}  // namespace e2e
