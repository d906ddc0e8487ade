// The loader finds records by address through an index; this compares it
// with a literal walk of the record list (the product's algorithm, written
// out here) on shuffled record lists with duplicates, extended address and
// end-of-file records in odd places.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <random>
#include <string>
#include <vector>

#include "ImageHelpers.h"
#include "image/FirmwareImage.h"
#include "image/SectorLayout.h"
#include "support/Scratch.h"

namespace {

using namespace imagetest;

// One record as the walk sees it. For data records, address joins the upper half from the last
// extended record before it in file order with the record's own 16 bits.
struct ModelRecord {
    bool extended;
    bool end;
    std::uint32_t address;
    Bytes data;
};

struct ModelImage {
    // Set when a record would overflow its sector; the whole load is then refused and the sectors
    // emptied.
    bool rejected = false;
    std::vector<std::pair<int, Bytes>> sectors;  // sector, image
};

// Builds the sector images the way the updater's algorithm describes it.
ModelImage BuildByWalking(const std::vector<Bytes>& records, const CSectorLayout& layout) {
    // A std::list lets take erase records from the middle during its walk.
    std::list<ModelRecord> list;
    std::uint16_t upper = 0;
    for (const Bytes& r : records) {
        // Byte 3 is the record type. An end record is recognised only as exactly 5 bytes of type 1
        // with 0xFF last; data runs from byte 4 to just before the checksum.
        ModelRecord m{r.size() > 3 && r[3] == 4, r.size() == 5 && r[3] == 1 && r[4] == 0xFF, 0, {}};
        if (m.extended) {
            // Missing data bytes in a short extended record count as 0.
            upper = static_cast<std::uint16_t>((r.size() > 4 ? r[4] << 8 : 0) |
                                               (r.size() > 5 ? r[5] : 0));
        } else if (!m.end) {
            m.address = (std::uint32_t{upper} << 16) | (std::uint32_t{r[1]} << 8) | r[2];
            if (r.size() > 5) m.data.assign(r.begin() + 4, r.end() - 1);
        }
        list.push_back(m);
    }
    // Walks from the front and erases each extended record it passes. The first end record reached
    // is erased and fails the take. The first record at exactly address is taken and erased, while
    // others stay for later sectors, so of two duplicates only the earlier one is taken.
    auto take = [&list](std::uint32_t address, Bytes& out) {
        for (auto it = list.begin(); it != list.end();) {
            if (it->extended) {
                it = list.erase(it);
            } else if (it->end) {
                list.erase(it);
                return false;
            } else if (it->address == address) {
                out = it->data;
                list.erase(it);
                return true;
            } else {
                ++it;
            }
        }
        return false;
    };
    ModelImage result;
    std::uint32_t start = 0;
    // start adds up the sizes of sectors that have a size, so it equals each sector's address.
    for (int k = 0; k < CSectorLayout::kSectorCount; ++k) {
        const int size = layout.SectorSize(k);
        if (size == 0) continue;
        if (layout.IsEnabled(k)) {
            Bytes image;
            std::uint32_t address = start;
            Bytes data;
            while (take(address, data)) {
                // With a 4096-byte sector holding 4090 bytes, a 16-byte record gives 4106 > 4096
                // and refuses the whole load.
                if (image.size() + data.size() > static_cast<std::size_t>(size)) {
                    result.rejected = true;
                    result.sectors.clear();
                    return result;
                }
                image.insert(image.end(), data.begin(), data.end());
                address += static_cast<std::uint32_t>(data.size());
                // An end record at the front is left in the list, so the next sector's first take
                // consumes it and that sector stays empty.
                if (image.size() >= static_cast<std::size_t>(size) || list.empty() ||
                    list.front().end) {
                    break;
                }
            }
            if (!image.empty()) result.sectors.emplace_back(k, image);
        }
        start += static_cast<std::uint32_t>(size);
    }
    return result;
}

std::vector<Bytes> RandomRecords(std::mt19937& random) {
    std::vector<Bytes> records;
    auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // Up to 4 runs, each starting at 0, 0x1000, 0x2000 or 0x3000, in a quarter of cases shifted by
    // up to 63 bytes.
    const int runs = 1 + pick(4);
    for (int r = 0; r < runs; ++r) {
        // Runs start at sector starts (sometimes not) and sometimes cross one.
        std::uint32_t address = static_cast<std::uint32_t>(pick(4)) * 0x1000 +
                                (pick(4) == 0 ? static_cast<std::uint32_t>(pick(64)) : 0);
        const int count = 1 + pick(300);
        for (int i = 0; i < count; ++i) {
            // Most records hold 16 bytes; one in eight holds 0 to 20, so some are empty and some
            // are longer than 16.
            const std::size_t n = pick(8) == 0 ? static_cast<std::size_t>(pick(21)) : 16;
            records.push_back(DataRecord(static_cast<std::uint16_t>(address), Pattern(address, n)));
            address += static_cast<std::uint32_t>(n);
        }
    }
    // Local disorder, duplicates, and the address and end records anywhere.
    for (std::size_t i = 0; i + 1 < records.size(); ++i) {
        // Each record may swap with one up to 40 places ahead.
        if (pick(3) == 0)
            std::swap(records[i],
                      records[i + 1 +
                              static_cast<std::size_t>(pick(static_cast<int>(
                                  std::min<std::size_t>(40, records.size() - i - 1))))]);
    }
    // Up to 3 copies of random records are appended as duplicates.
    for (int i = pick(4); i > 0; --i)
        records.push_back(
            records[static_cast<std::size_t>(pick(static_cast<int>(records.size())))]);
    for (int i = pick(4); i > 0; --i) {
        // In a third of cases the inserted extended record sets upper half 1, moving the following
        // records above 64 KB in the walk.
        records.insert(records.begin() + pick(static_cast<int>(records.size()) + 1),
                       ExtendedAddress(static_cast<std::uint16_t>(pick(3) == 0 ? 1 : 0)));
    }
    for (int i = pick(3); i > 0; --i) {
        records.insert(records.begin() + pick(static_cast<int>(records.size()) + 1), EndOfFile());
    }
    return records;
}

TEST(TakeOrder, IndexedLoadMatchesTheListWalk) {
    // The fixed seed makes the 300 rounds the same on every run; odd rounds use layout 29, even
    // rounds layout 10.
    std::mt19937 random(2024);
    const testsupport::Scratch scratch("take_order");
    const std::string path = scratch.Path() + "take_order.bin";
    int rejected = 0, withImages = 0;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::vector<Bytes> records = RandomRecords(random);
        const Bytes archive = Archive(records);
        ASSERT_TRUE(testsupport::WriteFile(path, archive));

        CSectorLayout layout;
        layout.SetupSectorLayout(round % 2 ? 29 : 10);
        const ModelImage expected = BuildByWalking(records, layout);
        FakeMessageBox box;
        // A fresh image and message box each round, so no state carries from one round to the
        // next.
        CFirmwareImage image(box);
        const int loaded = image.LoadImage(path, layout);
        ASSERT_EQ(loaded, expected.rejected ? 0 : 1);
        rejected += expected.rejected ? 1 : 0;
        ASSERT_EQ(image.SectorImages().size(), expected.sectors.size());
        auto it = image.SectorImages().begin();
        for (const auto& [sector, bytes] : expected.sectors) {
            // SectorImages holds pointers; each image must match the walk in sector number, bytes
            // and start address.
            const CDataObj& got = **it++;
            EXPECT_EQ(got.m_nSector, sector);
            EXPECT_EQ(Bytes(got.m_pData.get(), got.m_pData.get() + got.m_nLen), bytes);
            EXPECT_EQ(static_cast<std::uint32_t>(got.m_nAddress), layout.SectorAddress(sector));
        }
        withImages += expected.sectors.empty() ? 0 : 1;
    }
    // The generator reaches both outcomes often enough to mean something.
    EXPECT_GT(rejected, 10);
    EXPECT_GT(withImages, 100);
}

}  // namespace
