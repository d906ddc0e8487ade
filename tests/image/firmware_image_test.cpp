// Loading image files into sector images, and the reason a load fails.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ImageHelpers.h"
#include "image/BinDataObj.h"
#include "image/FirmwareImage.h"
#include "image/ImageArchive.h"
#include "image/ImageCheck.h"
#include "image/SectorLayout.h"
#include "support/Scratch.h"

namespace {

using namespace imagetest;

// The contact suffix the loader appends to its lost-file and corruption messages; the message
// tests compare whole strings, so a change to it must be made here as well.
const char* const kContact = ",\r\nplease contact QUIL Electronics Co., Ltd.";

// One fixture object serves a whole test: image and layout are reused across Load calls, so a
// second Load replaces the result of the first, as LayoutOfTheCpuDecidesTheSectors relies on.
class FirmwareImageTest : public ::testing::Test {
  protected:
    // Each call writes a new file "<scratch path>N.bin" with N taken from m_files, so the files of
    // one test never overwrite each other; a failed write is recorded, but the path is still
    // returned.
    std::string File(const Bytes& bytes) {
        const std::string path = m_scratch.Path() + std::to_string(m_files++) + ".bin";
        EXPECT_TRUE(testsupport::WriteFile(path, bytes));
        return path;
    }

    // The layout is set up before LoadImage because the loader splits data by that layout. The
    // path is kept in the member so tests can build the expected corruption message from it. The
    // tests treat 1 as loaded and 0 as refused.
    int Load(const Bytes& archive, int lastSector = 29) {
        layout.SetupSectorLayout(lastSector);
        path = File(archive);
        return image.LoadImage(path, layout);
    }

    // The buffer is one byte longer than the sector and pre-filled with 0xEE, then cut to the
    // count n that GetSectorImage returns, so only the reported bytes are compared. For sector 1
    // holding 256 bytes the buffer is 4097 long and comes back 256 long. The address is passed out
    // only when asked for.
    Bytes SectorImage(int sector, std::uint32_t* address = nullptr) {
        Bytes buffer(static_cast<std::size_t>(layout.SectorSize(sector)) + 1, 0xEE);
        std::uint32_t a = 0xDEADBEEF;
        const int n = image.GetSectorImage(buffer.data(), &a, sector);
        if (address != nullptr) *address = a;
        buffer.resize(static_cast<std::size_t>(n));
        return buffer;
    }

    // A failed load records one message; this checks its text, caption and icon together.
    void ExpectOnlyMessage(const std::string& text) {
        EXPECT_EQ(image.LoadError().text, text);
        EXPECT_EQ(image.LoadError().caption, "FlashUpdate");
        EXPECT_EQ(image.LoadError().icon, platform::MessageIcon::Information);
    }

    CFirmwareImage image;
    CSectorLayout layout;
    // Path of the file most recently written by Load.
    std::string path;
    testsupport::Scratch m_scratch{"image"};
    int m_files = 0;
};

TEST_F(FirmwareImageTest, ContiguousRecordsFillSector0AndStartSector1) {
    // 4352 = 4096 + 256: sector 0 (4 KB at 0) is filled, sector 1 gets the remaining 256 bytes
    // starting at 4096, and no sector 2 image exists.
    ASSERT_EQ(Load(Archive(ContiguousRecords(0, 4352))), 1);
    EXPECT_TRUE(image.LoadError().empty());
    std::uint32_t address = 0;
    EXPECT_EQ(SectorImage(0, &address), Pattern(0, 4096));
    EXPECT_EQ(address, 0u);
    EXPECT_EQ(SectorImage(1, &address), Pattern(4096, 256));
    EXPECT_EQ(address, 4096u);
    EXPECT_FALSE(image.HasSectorImage(2));
    EXPECT_EQ(image.SectorImages().size(), 2u);
    EXPECT_TRUE(image.Records().empty());  // the record list lives only during the load
}

TEST_F(FirmwareImageTest, ExtendedLinearAddressPlacesDataAbove64K) {
    // ExtendedAddress(1) sets the upper address half to 1, so the data record at 0 after it lands
    // at 0x10000, and the record at 16 continues it to 24 bytes.
    std::vector<Bytes> records = {ExtendedAddress(0),
                                  DataRecord(0, Pattern(0, 16)),
                                  ExtendedAddress(1),
                                  DataRecord(0, Pattern(0x10000, 16)),
                                  DataRecord(16, Pattern(0x10010, 8)),
                                  EndOfFile()};
    ASSERT_EQ(Load(Archive(records)), 1);
    EXPECT_EQ(SectorImage(0), Pattern(0, 16));
    std::uint32_t address = 0;
    EXPECT_EQ(SectorImage(16, &address), Pattern(0x10000, 24));  // 16 x 4 KB below it
    EXPECT_EQ(address, 0x10000u);
}

TEST_F(FirmwareImageTest, ImageStartingAt0x2000LeavesSectors0And1Empty) {
    // 5000 bytes from 0x2000: sector 2 (0x2000-0x2FFF) takes 4096 of them, sector 3 the other 904,
    // and sectors 0 and 1 hold nothing.
    ASSERT_EQ(Load(Archive(ContiguousRecords(0x2000, 5000))), 1);
    EXPECT_FALSE(image.HasSectorImage(0));
    EXPECT_FALSE(image.HasSectorImage(1));
    Bytes buffer(4096);
    std::uint32_t address = 1234;
    // An empty sector yields 0 bytes and leaves the caller's address as it was.
    EXPECT_EQ(image.GetSectorImage(buffer.data(), &address, 0), 0);
    EXPECT_EQ(address, 1234u);  // untouched
    EXPECT_EQ(SectorImage(2, &address), Pattern(0x2000, 4096));
    EXPECT_EQ(address, 0x2000u);
    EXPECT_EQ(SectorImage(3), Pattern(0x3000, 904));
}

TEST_F(FirmwareImageTest, LayoutOfTheCpuDecidesTheSectors) {
    // 40 KB from 0: with L = 10 sector 8 is 32 KB at 0x8000; with L = 29
    // sector 8 is 4 KB at 0x8000.
    const Bytes archive = Archive(ContiguousRecords(0, 40 * 1024));
    // With lastSector 10, sector 8 covers 0x8000-0xFFFF and 40 KB of data ends at 0xA000, so its
    // image is 0xA000 - 0x8000 = 8 KB.
    ASSERT_EQ(Load(archive, 10), 1);
    EXPECT_EQ(SectorImage(8), Pattern(0x8000, 8 * 1024));
    ASSERT_EQ(Load(archive, 29), 1);
    EXPECT_EQ(SectorImage(8), Pattern(0x8000, 4096));
    EXPECT_EQ(SectorImage(9), Pattern(0x9000, 4096));
}

TEST_F(FirmwareImageTest, HolesAreErasedBytesAndTheDataAfterThemIsKept) {
    // Data 0x000-0x0FF, a hole, then data from 0x400 on; and a sector whose
    // data starts inside it (0x2100).
    std::vector<Bytes> records = ContiguousRecords(0, 0x100);
    // Each pop_back drops the end-of-file record of one run, so the joined list has a single end
    // record, after the run at 0x2100.
    records.pop_back();
    for (auto& r : ContiguousRecords(0x400, 0x200)) records.push_back(r);
    records.pop_back();
    for (auto& r : ContiguousRecords(0x2100, 0x20)) records.push_back(r);
    ASSERT_EQ(Load(Archive(records)), 1);
    Bytes expected = Pattern(0, 0x100);
    // The hole from 0x100 to 0x3FF is expected as 0xFF, the erased value; the run from 0x400
    // follows it, making sector 0's image 0x600 bytes.
    expected.resize(0x400, 0xFF);
    const Bytes tail = Pattern(0x400, 0x200);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(SectorImage(0), expected);
    std::uint32_t address = 0;
    Bytes sector2(0x100, 0xFF);
    const Bytes data2 = Pattern(0x2100, 0x20);
    sector2.insert(sector2.end(), data2.begin(), data2.end());
    EXPECT_EQ(SectorImage(2, &address), sector2);
    EXPECT_EQ(address, 0x2000u);  // a sector image always starts at its sector
    // DataBytes counts only record data, 0x100 + 0x200 + 0x20 = 0x320, and not the 0xFF filler.
    EXPECT_EQ(image.DataBytes(), 0x320u);
    EXPECT_EQ(image.BytesNotProgrammed(), 0u);
}

TEST_F(FirmwareImageTest, RecordsOutOfOrderAreFoundByAddress) {
    // The records are given at 32, 16 and 0, yet the loader assembles bytes 0 to 47 in address
    // order.
    std::vector<Bytes> records = {DataRecord(32, Pattern(32, 16)), DataRecord(16, Pattern(16, 16)),
                                  DataRecord(0, Pattern(0, 16)), EndOfFile()};
    ASSERT_EQ(Load(Archive(records)), 1);
    EXPECT_EQ(SectorImage(0), Pattern(0, 48));
}

TEST_F(FirmwareImageTest, RecordAcrossASectorEndIsSplitBetweenTheSectors) {
    // 4088 bytes are 255 full records plus one of 8 bytes at 4080. The next record, at 4088,
    // crosses 4096: its first 8 bytes end sector 0 and its last 8 begin sector 1, and 16 more
    // follow, making 24 in sector 1.
    auto records = ContiguousRecords(0, 4088);
    records.pop_back();                                      // the end-of-file record
    records.push_back(DataRecord(4088, Pattern(4088, 16)));  // 8 bytes into sector 1
    records.push_back(DataRecord(4104, Pattern(4104, 16)));
    records.push_back(EndOfFile());
    ASSERT_EQ(Load(Archive(records)), 1);
    EXPECT_TRUE(image.LoadError().empty());
    EXPECT_EQ(SectorImage(0), Pattern(0, 4096));
    EXPECT_EQ(SectorImage(1), Pattern(4096, 24));
}

TEST_F(FirmwareImageTest, DataBeyondTheFlashIsCountedNotPlaced) {
    // 160 KB from 0 on the 128 KB layout: the last 32 KB have no sector.
    ASSERT_EQ(Load(Archive(ContiguousRecords(0, 160 * 1024)), 10), 1);
    // 160 KB = 163840 bytes, so the last address is 0x27FFF; the 32 KB above the 128 KB layout of
    // lastSector 10 are counted in BytesNotProgrammed.
    EXPECT_EQ(image.DataEnd(), 160u * 1024u);
    EXPECT_EQ(image.BytesNotProgrammed(), 32u * 1024u);
    // ImageRefusal takes the file name, the flash size, the CPU name and the closing text; its
    // message gives the last data address and the DataEnd byte count.
    EXPECT_EQ(
        ImageRefusal(image, "big.img", layout.FlashBytes(), "the LPC2364", "Nothing was erased."),
        "Image too large: big.img holds data up to address 0x00027FFF (163840 bytes of "
        "flash), but the LPC2364 has 131072 bytes (128 KB) of flash. Nothing was erased.");
    ASSERT_EQ(Load(Archive(ContiguousRecords(0, 128 * 1024)), 10), 1);
    // Exactly 128 KB fills the flash without a byte over, so no refusal text is produced.
    EXPECT_EQ(ImageRefusal(image, "fits.img", layout.FlashBytes(), "the LPC2364", "."), "");
}

TEST_F(FirmwareImageTest, CheckImageFileBeforeAnyPlcIsTouched) {
    // Each case gives an archive, whether CheckImageFile accepts it, and the prefix its message
    // must start with; an empty prefix matches any message.
    struct Case {
        const char* what;
        std::vector<Bytes> records;
        bool ok;
        const char* messageStart;
    };
    // The third case ends at 0x7F000 + 0x2000 = 0x81000, beyond the 512 KB (0x80000) of the
    // largest layout in the SectorLayout test below.
    const std::vector<Case> cases = {
        {"fits", ContiguousRecords(0, 4096), true, ""},
        {"only an end record", {EndOfFile()}, false, "Image empty: "},
        {"larger than any flash", ContiguousRecords(0x7F000, 0x2000), false, "Image too large: "},
    };
    for (const Case& c : cases) {
        const ImageFileCheck check = CheckImageFile(File(Archive(c.records)));
        EXPECT_EQ(check.ok, c.ok) << c.what;
        // rfind(prefix, 0) == 0 is a starts-with test.
        EXPECT_EQ(check.message.rfind(c.messageStart, 0), 0u) << c.what << ": " << check.message;
        if (!c.ok) {
            EXPECT_NE(check.message.find("Nothing was sent to the PLC."), std::string::npos);
        }
    }
    // A missing file gets the same "lost" message that LoadImage gives.
    const ImageFileCheck missing = CheckImageFile(m_scratch.Path() + "none.img");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.message, m_scratch.Path() + "none.img lost" + kContact);
}

TEST_F(FirmwareImageTest, AllElementsInvalidLoadsWithoutSectorImages) {
    // The elements are built Unfilled and altered by hand, so each one is unusable in its own way.
    // The load still succeeds with no error and no sector images.
    std::vector<CBinDataObj> elements(3, CBinDataObj{CBinDataObj::Unfilled{}});
    const Bytes record = DataRecord(0, Pattern(0, 16));
    elements[0].SetPayload(record.data(), static_cast<int>(record.size()));
    elements[0].m_bValid = 0;
    elements[1].m_area[0] = 32;  // valid, but length 0
    elements[2].m_area[0] = 82;  // length 50
    // The trailing nullptr is encoded as an element too, as Archive does for an empty record.
    ASSERT_EQ(Load(EncodeImageArchive({&elements[0], &elements[1], &elements[2], nullptr})), 1);
    EXPECT_TRUE(image.LoadError().empty());
    EXPECT_TRUE(image.SectorImages().empty());
}

TEST_F(FirmwareImageTest, SkippedElementsLeaveTheOthers) {
    CBinDataObj bad{CBinDataObj::Unfilled{}};
    bad.m_area[0] = 0xC0;  // negative length byte
    std::mt19937 random(5);
    // Both good elements come from one mt19937 seeded with 5, so the archive is the same on every
    // run.
    CBinDataObj first(random), second(random);
    const Bytes r0 = DataRecord(0, Pattern(0, 16)), r1 = DataRecord(16, Pattern(16, 16));
    first.SetPayload(r0.data(), static_cast<int>(r0.size()));
    second.SetPayload(r1.data(), static_cast<int>(r1.size()));
    // An empty element and the bad one lie between the two good elements; the records at 0 and 16
    // still join into 32 bytes.
    ASSERT_EQ(Load(EncodeImageArchive({&first, nullptr, &bad, &second})), 1);
    EXPECT_EQ(SectorImage(0), Pattern(0, 32));
}

TEST_F(FirmwareImageTest, RecordCountByteIsNotTrusted) {
    // The count byte claims 0xFF data bytes, the record holds 4: only the 4
    // bytes it holds are used, and the next record follows them.
    Bytes liar = DataRecord(0, Pattern(0, 4));
    // Byte 0 of a binary record is its data count. Raising it to 0xFF leaves the element's payload
    // at 4 data bytes.
    liar[0] = 0xFF;
    std::vector<Bytes> records = {liar, DataRecord(4, Pattern(4, 12)), EndOfFile()};
    ASSERT_EQ(Load(Archive(records)), 1);
    EXPECT_EQ(SectorImage(0), Pattern(0, 16));
}

TEST_F(FirmwareImageTest, EndOfFileStopsTheSectorAndIsConsumedByTheNext) {
    // The record at 16 comes after the end record, so it joins no image.
    std::vector<Bytes> records = {DataRecord(0, Pattern(0, 16)), EndOfFile(),
                                  DataRecord(16, Pattern(16, 16))};
    ASSERT_EQ(Load(Archive(records)), 1);
    EXPECT_EQ(SectorImage(0), Pattern(0, 16));
    EXPECT_EQ(image.SectorImages().size(), 1u);
}

TEST_F(FirmwareImageTest, EmptyPathAndMissingFile) {
    // An empty path fails before any file access, with its own message.
    EXPECT_EQ(image.LoadImage("", layout), 0);
    ExpectOnlyMessage("The file name is empty!");
    const std::string missing = m_scratch.Path() + "does-not-exist.bin";
    EXPECT_EQ(image.LoadImage(missing, layout), 0);
    ExpectOnlyMessage(missing + " lost" + kContact);
}

TEST_F(FirmwareImageTest, MalformedArchivesGiveTheCorruptionMessage) {
    // ContiguousRecords(0, 64) gives an extended address record, four data records and an end
    // record.
    const Bytes good = Archive(ContiguousRecords(0, 64));  // 6 elements
    // Returns a copy of good with a 16-bit value stored little-endian at offset.
    auto withU16 = [&](std::size_t offset, std::uint16_t value) {
        Bytes b = good;
        b[offset] = static_cast<std::uint8_t>(value);
        b[offset + 1] = static_cast<std::uint8_t>(value >> 8);
        return b;
    };
    // Offset of the first element's data after the header fields that the cases change; secondTag
    // lies 904 bytes further, where the tag cases write.
    const std::size_t firstData = 2 + 2 + 2 + 2 + 11;
    const std::size_t secondTag = firstData + 904;
    Bytes wrongName = good;
    wrongName[8] = 'X';
    // 0xFFFF in the 16-bit count escapes to a 4-byte count, here 0x7FFFFFFF, far more elements
    // than the file holds; the rest of good follows from offset 2.
    Bytes hugeCount = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
    hugeCount.insert(hugeCount.end(), good.begin() + 2, good.end());
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // Each case breaks one thing: the element count, a header field, the name or a tag. All of
    // them must fail with the same corruption message.
    const Case cases[] = {
        {"count_0", {0x00, 0x00}},
        {"empty_file", {}},
        {"one_byte", {0x01}},
        {"escaped_count_cut", {0xFF, 0xFF, 0x01}},
        {"escaped_count_0", {0xFF, 0xFF, 0, 0, 0, 0}},
        {"truncated_header", Bytes(good.begin(), good.begin() + 12)},
        {"truncated_element", Bytes(good.begin(), good.begin() + secondTag + 500)},
        {"truncated_last_tag", Bytes(good.begin(), good.end() - 905)},
        {"count_above_file", withU16(0, 7)},
        {"count_huge", hugeCount},
        {"schema_1", withU16(4, 1)},
        {"name_length_12", withU16(6, 12)},
        {"name_length_0", withU16(6, 0)},
        {"name_other", wrongName},
        {"tag_big_object", withU16(secondTag, 0x7FFF)},
        {"tag_class_2", withU16(secondTag, 0x8002)},
        {"tag_object_reference", withU16(secondTag, 0x0002)},
        {"reference_before_class", withU16(2, 0x8001)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Load reuses the fixture's image, so the empty check also shows that a failed load keeps
        // no sector images.
        EXPECT_EQ(Load(c.bytes), 0);
        ExpectOnlyMessage(path + " file corruption" + kContact);
        EXPECT_TRUE(image.SectorImages().empty());
    }
    // The unchanged archive loads, so each case above fails for its own fault.
    EXPECT_EQ(Load(good), 1);
    EXPECT_EQ(SectorImage(0), Pattern(0, 64));
}

TEST_F(FirmwareImageTest, TrailingBytesAfterTheLastElementAreIgnored) {
    Bytes archive = Archive(ContiguousRecords(0, 32));
    // Three bytes past the last element do not make the archive corrupt.
    archive.insert(archive.end(), {1, 2, 3});
    ASSERT_EQ(Load(archive), 1);
    EXPECT_EQ(SectorImage(0), Pattern(0, 32));
}

TEST_F(FirmwareImageTest, EscapedCountReadsManyElements) {
    // 0xFFFF elements and more need the 4-byte count.
    const auto records = ContiguousRecords(0, 0x100000);  // 65536 data records
    ASSERT_GE(records.size(), 0xFFFFu);
    const Bytes archive = Archive(records);
    // The leading bytes 0xFF 0xFF mark the escaped 4-byte count.
    ASSERT_EQ(archive[0], 0xFF);
    ASSERT_EQ(archive[1], 0xFF);
    ASSERT_EQ(Load(archive), 1);
    // With the default layout, sector 29 is 32 KB at 0x78000, the top of 512 KB; the data above
    // 0x80000 goes to no sector.
    EXPECT_EQ(SectorImage(29), Pattern(0x78000, 0x8000));
}

TEST(SectorLayout, LayoutsAndRamBuffersFollowTheLastSector) {
    // Expected totals, RAM address, RAM buffer size and copy block size for each last sector.
    struct Case {
        int last;
        std::uint32_t totalBytes;  // sum of the enabled sectors
        int enabledCount;
        std::uint32_t ram;
        int ramSize;
        int copyBlock;
    };
    const Case cases[] = {
        {29, 512 * 1024, 30, 0x10000200, 512, 1024},  {21, 256 * 1024, 22, 0x10000200, 512, 1024},
        {10, 128 * 1024, 11, 0x40000200, 4096, 4096}, {7, 32 * 1024, 8, 0x10000300, 512, 1024},
        {1, 8 * 1024, 2, 0x10000300, 512, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last);
        CSectorLayout layout;
        layout.SetupSectorLayout(c.last);
        std::uint32_t total = 0;
        int enabled = 0;
        for (int s = 0; s < CSectorLayout::kSectorCount; ++s) {
            if (layout.IsEnabled(s)) {
                ++enabled;
                total += static_cast<std::uint32_t>(layout.SectorSize(s));
            }
        }
        EXPECT_EQ(total, c.totalBytes);
        EXPECT_EQ(enabled, c.enabledCount);
        EXPECT_EQ(layout.RamAddress(), c.ram);
        EXPECT_EQ(layout.RamSize(), c.ramSize);
        EXPECT_EQ(layout.CopyBlockSize(), c.copyBlock);
        // The address just after the last enabled sector equals the flash total, for example 128
        // KB for lastSector 10.
        EXPECT_EQ(layout.SectorAddress(c.last + 1), c.totalBytes);
    }
    CSectorLayout layout;  // the constructor's L is 29
    EXPECT_EQ(layout.LastSector(), 29);
    EXPECT_EQ(layout.SectorSize(16), 32768);
    EXPECT_EQ(layout.SectorAddress(16), 0x10000u);
    layout.SetupSectorLayout(10);
    EXPECT_EQ(layout.SectorSize(8), 32768);
    // Disabled sectors and sector numbers outside the table report size 0.
    EXPECT_EQ(layout.SectorSize(11), 0);
    EXPECT_EQ(layout.SectorSize(-1), 0);
    EXPECT_EQ(layout.SectorSize(50), 0);
    // lastSector is clamped: at 80 only sectors 0 to 49 are enabled, and at -3 none is.
    layout.SetupSectorLayout(80);  // beyond the table: 50 sectors, no more
    EXPECT_TRUE(layout.IsEnabled(49));
    EXPECT_FALSE(layout.IsEnabled(50));
    layout.SetupSectorLayout(-3);
    EXPECT_FALSE(layout.IsEnabled(0));
}

}  // namespace
