// Loads a 512 KB firmware image (32768 records of 16 bytes) and builds its
// sector images for the 512 KB layout. Prints the median time of several
// loads and the peak heap in use during a load, as a ratio to the image size.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "image/BinDataObj.h"
#include "image/FirmwareImage.h"
#include "image/HexRecord.h"
#include "image/ImageArchive.h"
#include "image/SectorLayout.h"

// Heap accounting: every allocation carries its size in a small header.
namespace {
std::atomic<long long> g_inUse{0};
std::atomic<long long> g_peak{0};
std::atomic<long long> g_count{0};
constexpr std::size_t kHeader = alignof(std::max_align_t);
}  // namespace

void* operator new(std::size_t size) {
    auto* p = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (p == nullptr) throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(p) = size;
    const long long now = g_inUse += static_cast<long long>(size);
    long long peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    ++g_count;
    return p + kHeader;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return operator new(size, std::nothrow);
}
void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    auto* base = static_cast<unsigned char*>(p) - kHeader;
    g_inUse -= static_cast<long long>(*reinterpret_cast<std::size_t*>(base));
    std::free(base);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

std::vector<std::uint8_t> Record(std::uint8_t type, std::uint16_t offset,
                                 const std::vector<std::uint8_t>& data) {
    return MakeHexRecord(type, offset, data.data(), data.size());
}

}  // namespace

int main() {
    constexpr std::uint32_t kImageSize = 512 * 1024;
    const std::string path =
        (std::filesystem::temp_directory_path() / ("image_load_bench_" + std::to_string(getpid())))
            .string();
    {
        std::mt19937 random(1);
        std::vector<std::unique_ptr<CBinDataObj>> elements;
        std::vector<const CBinDataObj*> pointers;
        auto add = [&](const std::vector<std::uint8_t>& record) {
            elements.push_back(std::make_unique<CBinDataObj>(random));
            elements.back()->SetPayload(record.data(), static_cast<int>(record.size()));
            pointers.push_back(elements.back().get());
        };
        for (std::uint32_t a = 0; a < kImageSize; a += 16) {
            if (a % 0x10000 == 0) {
                add(Record(
                    4, 0,
                    {static_cast<std::uint8_t>(a >> 24), static_cast<std::uint8_t>(a >> 16)}));
            }
            std::vector<std::uint8_t> data(16);
            for (auto& b : data) b = static_cast<std::uint8_t>(random());
            add(Record(0, static_cast<std::uint16_t>(a), data));
        }
        add(Record(1, 0, {}));
        const std::vector<std::uint8_t> file = EncodeImageArchive(pointers);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr || std::fwrite(file.data(), 1, file.size(), f) != file.size()) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::fclose(f);
        std::printf("image file: %zu bytes, %zu elements, %u bytes of flash data\n", file.size(),
                    pointers.size(), kImageSize);
    }

    CSectorLayout layout;
    layout.SetupSectorLayout(29);
    constexpr int kRuns = 7;
    std::vector<double> ms;
    long long peakDuringLoad = 0;
    long long allocations = 0;
    for (int run = 0; run < kRuns; ++run) {
        CFirmwareImage image;
        const long long base = g_inUse.load();
        g_peak = base;
        const long long countBefore = g_count.load();
        const auto t0 = std::chrono::steady_clock::now();
        const int ok = image.LoadImage(path, layout);
        const auto t1 = std::chrono::steady_clock::now();
        if (ok != 1 || image.SectorImages().size() != 30) {
            std::fprintf(stderr, "load failed\n");
            std::remove(path.c_str());
            return 1;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        peakDuringLoad = std::max(peakDuringLoad, g_peak.load() - base);
        allocations = g_count.load() - countBefore;
    }
    std::remove(path.c_str());

    std::sort(ms.begin(), ms.end());
    std::printf("load + sector images, median of %d: %.1f ms (min %.1f, max %.1f)\n", kRuns,
                ms[kRuns / 2], ms.front(), ms.back());
    std::printf("peak heap during a load: %lld bytes = %.2f x the image size (%lld allocations)\n",
                peakDuringLoad, static_cast<double>(peakDuringLoad) / kImageSize, allocations);
    return 0;
}
