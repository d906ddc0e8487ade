// CDataObj records and CBinDataObj image elements.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "image/BinDataObj.h"
#include "image/DataObj.h"

namespace {

// Checks that CDataObj keeps a raw record's bytes and reads its address and kind from them, and
// that CBinDataObj hides a payload of 1 to 49 bytes in a 400-byte area and writes itself to a
// fixed stored layout. Each CDataObj test calls SetData before querying, because an empty object
// answers -1 for the address and 0 for each kind. The CBinDataObj tests either seed a
// std::mt19937, so the random filler repeats from run to run, or use the Unfilled tag so that the
// test sets every field itself.
TEST(DataObj, RecordAddressTakesTheUpperBits) {
    CDataObj record;
    EXPECT_EQ(record.RecordAddress(), -1);  // empty
    const std::uint8_t bytes[] = {0x10, 0x01, 0x00, 0x00, 0xAA, 0x55};
    record.SetData(bytes, sizeof bytes);
    // Bytes 1 and 2 give the low address 0x0100, and the upper value 0x0001 adds 0x10000, so the
    // result is 0x10100.
    record.SetUpperAddress(0x0000);
    EXPECT_EQ(record.RecordAddress(), 0x100);
    record.SetUpperAddress(0x0001);
    EXPECT_EQ(record.RecordAddress(), 0x10100);
    EXPECT_EQ(record.m_nAddress, 0x10000);
    record.SetUpperAddress(0x0002);  // the old upper bits stay in m_nAddress
    EXPECT_EQ(record.m_nAddress, 0x30000);
    // RecordAddress adds only the latest upper value, 0x20000 + 0x0100, even though m_nAddress now
    // reads 0x30000.
    EXPECT_EQ(record.RecordAddress(), 0x20100);
}

TEST(DataObj, RecordKinds) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        int extended;
        int endOfFile;
    };
    // The type sits in byte 3. An end-of-file record must be exactly the five bytes 00 00 00 01
    // FF, so the six-byte copy and the copy ending in 0xFE both count as neither kind. Type 0x04
    // counts as extended with or without its data bytes, and a three-byte record has no type byte
    // at all.
    const Case cases[] = {
        {{0x00, 0x00, 0x00, 0x01, 0xFF}, 0, 1},
        {{0x00, 0x00, 0x00, 0x01, 0xFF, 0x00}, 0, 0},  // not exactly 5 bytes
        {{0x00, 0x00, 0x00, 0x01, 0xFE}, 0, 0},
        {{0x02, 0x00, 0x00, 0x04, 0x00, 0x01, 0xF9}, 1, 0},
        {{0x02, 0x00, 0x00, 0x04}, 1, 0},
        {{0x10, 0x00, 0x00}, 0, 0},  // too short for a type byte
    };
    for (const Case& c : cases) {
        CDataObj record;
        record.SetData(c.bytes.data(), static_cast<int>(c.bytes.size()));
        EXPECT_EQ(record.IsExtendedAddress(), c.extended);
        EXPECT_EQ(record.IsEndOfFile(), c.endOfFile);
    }
    CDataObj empty;
    EXPECT_EQ(empty.IsExtendedAddress(), 0);
    EXPECT_EQ(empty.IsEndOfFile(), 0);
}

TEST(DataObj, SetAndGetData) {
    CDataObj block;
    const std::uint8_t bytes[] = {1, 2, 3};
    block.SetData(bytes, 3);
    ASSERT_EQ(block.m_nLen, 3);
    // SetData keeps one zero byte past the three stored bytes, so index 3 can be read.
    EXPECT_EQ(block.m_pData[3], 0);  // the extra byte
    std::uint8_t out[3] = {};
    int length = 0;
    // GetData answers 1 together with the stored length, and it answers 0 when either the buffer
    // or the length pointer is null.
    EXPECT_EQ(block.GetData(out, &length), 1);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(0, std::memcmp(out, bytes, 3));
    EXPECT_EQ(block.GetData(nullptr, &length), 0);
    EXPECT_EQ(block.GetData(out, nullptr), 0);
    block.SetData(nullptr, 4);  // refused: the object is emptied, not filled
    EXPECT_EQ(block.m_nLen, 0);
    // Emptying the record also brings the address query back to its empty answer.
    EXPECT_EQ(block.RecordAddress(), -1);
}

TEST(BinDataObj, PayloadLengthsAtTheLimits) {
    std::mt19937 random(1);
    std::vector<std::uint8_t> bytes(60);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    // 1 and 49 are the shortest and longest payloads that SetPayload accepts; the lengths just
    // outside, 0 and 50, are refused at the end of the test.
    for (const int n : {1, 16, 44, 49}) {
        CBinDataObj element(random);
        ASSERT_TRUE(element.SetPayload(bytes.data(), n));
        std::uint8_t out[49];
        int length = -1;
        EXPECT_EQ(element.GetPayload(out, &length), n);
        EXPECT_EQ(length, n);
        EXPECT_EQ(0, std::memcmp(out, bytes.data(), static_cast<std::size_t>(n)));
    }
    // Length byte 32 (length 0), 82 (length 50) and a negative signed byte.
    for (const int lengthByte : {32, 82, 0x90, 0}) {
        CBinDataObj element(random);
        // Writing the length byte directly skips SetPayload's check, so GetPayload itself must
        // turn each of these bytes into a result of 0 and a reported length of 0.
        element.m_area[0] = static_cast<std::uint8_t>(lengthByte);
        std::uint8_t out[49];
        int length = -1;
        EXPECT_EQ(element.GetPayload(out, &length), 0) << lengthByte;
        EXPECT_EQ(length, 0);
    }
    CBinDataObj element(random);
    EXPECT_FALSE(element.SetPayload(bytes.data(), 0));
    EXPECT_FALSE(element.SetPayload(bytes.data(), 50));
}

// No position is 0, because m_area[0] holds the length byte. The 49 positions are distinct and out
// of order, so the payload bytes are scattered through the area.
TEST(BinDataObj, PositionTableIsAValidFormatTable) {
    const auto& table = CBinDataObj::kPositionTable;
    const std::set<int> distinct(table.begin(), table.end());
    EXPECT_EQ(distinct.size(), 49u);
    EXPECT_GE(*distinct.begin(), 1);
    EXPECT_LE(*distinct.rbegin(), 399);
    EXPECT_FALSE(std::is_sorted(table.begin(), table.end()));
    // The stored position of payload byte 0 is fixed by the file format.
    EXPECT_EQ(table[0], 38);
    EXPECT_EQ(table[48], 281);
}

// The first 100 indices are stored as 6-byte groups: the area byte, the tail byte, then the 4
// filler bytes, low byte first. For group 5 that gives 5 × 6 = 30, 31 and 32 to 35. Area bytes 100
// to 399 follow at offsets 600 to 899, and m_bValid takes offsets 900 to 903.
TEST(BinDataObj, StoredFormLayoutAndRoundTrip) {
    CBinDataObj element{CBinDataObj::Unfilled{}};
    for (int i = 0; i < 400; ++i) element.m_area[i] = static_cast<std::uint8_t>(i * 7);
    for (int i = 0; i < 100; ++i) {
        element.m_tail[i] = static_cast<std::uint8_t>(200 + i / 2);
        element.m_filler[i] = 0x01020304 * (i + 1);
    }
    element.m_bValid = 0x11223344;
    std::uint8_t stored[CBinDataObj::kStoredSize];
    element.Serialize(stored);
    // Group 5: area[5], tail[5], filler[5] little-endian.
    EXPECT_EQ(stored[30], element.m_area[5]);
    EXPECT_EQ(stored[31], element.m_tail[5]);
    const std::uint32_t f5 = static_cast<std::uint32_t>(element.m_filler[5]);
    EXPECT_EQ(stored[32], f5 & 0xFF);
    EXPECT_EQ(stored[35], f5 >> 24);
    EXPECT_EQ(stored[600], element.m_area[100]);
    EXPECT_EQ(stored[899], element.m_area[399]);
    EXPECT_EQ(stored[900], 0x44);
    EXPECT_EQ(stored[903], 0x11);

    // Because the element starts Unfilled, each field compared below can only have come from the
    // stored bytes.
    CBinDataObj back{CBinDataObj::Unfilled{}};
    back.Deserialize(stored);
    EXPECT_EQ(back.m_area, element.m_area);
    EXPECT_EQ(back.m_tail, element.m_tail);
    EXPECT_EQ(back.m_filler, element.m_filler);
    EXPECT_EQ(back.m_bValid, element.m_bValid);
}

// Equal seeds must give equal areas and filler, and another seed a different area. Each area byte
// lies in 0x21 to 0x60, each tail byte stays below 255, each filler word is non-negative, and
// m_bValid starts at 1.
TEST(BinDataObj, FillerIsPrintableAndSeedReproducible) {
    std::mt19937 a(42), b(42), c(43);
    const CBinDataObj x(a), y(b), z(c);
    EXPECT_EQ(x.m_area, y.m_area);
    EXPECT_EQ(x.m_filler, y.m_filler);
    EXPECT_NE(x.m_area, z.m_area);
    EXPECT_EQ(x.m_bValid, 1);
    for (const std::uint8_t ch : x.m_area) {
        EXPECT_GE(ch, 0x21);
        EXPECT_LE(ch, 0x60);
    }
    for (const std::uint8_t t : x.m_tail) EXPECT_LT(t, 255);
    for (const std::int32_t f : x.m_filler) EXPECT_GE(f, 0);
}

}  // namespace
