// The programming queue: erase, RAM loads in UU lines with checksums,
// copies, sector order and the vector checksum.
#include "protocol/Programming.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <numeric>
#include <regex>

#include "IspTest.h"
#include "protocol/UpdateStatus.h"

namespace {

using Strings = std::vector<std::string>;

// A queue read as the bootloader sees it: data lines collapsed into
// "<n lines>" and their raw bytes gathered, checksums kept as text.
struct Reading {
    Strings commands;                // commands and "<n lines>" markers
    std::vector<std::uint8_t> data;  // every data line's raw bytes, in order
};

bool IsDataLine(const COrderObj& s) { return s.m_nDataLen > 0; }

Reading Read(const COrderQueue& queue) {
    Reading r;
    int lines = 0;
    for (const auto& step : queue) {
        if (IsDataLine(*step)) {
            ++lines;
            r.data.insert(r.data.end(), step->m_data.begin(),
                          step->m_data.begin() + step->m_nDataLen);
            continue;
        }
        if (lines > 0) r.commands.push_back("<" + std::to_string(lines) + " lines>");
        lines = 0;
        r.commands.push_back(SendOf(*step));
    }
    if (lines > 0) r.commands.push_back("<" + std::to_string(lines) + " lines>");
    return r;
}

std::string Sum(const std::uint8_t* data, int n) {
    return std::to_string(std::accumulate(data, data + n, 0)) + "\r";
}

// A table of sector images standing in for a loaded firmware image.
struct Images {
    struct Image {
        std::uint32_t address;
        std::vector<std::uint8_t> bytes;
    };
    std::map<int, Image> sectors;
    CProgrammingQueue::SectorImageSource Source() const {
        return {[this](std::uint8_t* buffer, std::uint32_t* address, int sector) {
                    auto it = sectors.find(sector);
                    if (it == sectors.end()) return 0;
                    std::copy(it->second.bytes.begin(), it->second.bytes.end(), buffer);
                    *address = it->second.address;
                    return static_cast<int>(it->second.bytes.size());
                },
                [this](int sector) { return sectors.count(sector) > 0; }};
    }
};

// With verify, every copy is followed by a compare of the same flash and RAM;
// on sector 0 the bytes the boot ROM maps over are left out (256 on the
// Cortex-M layouts, 64 on the ARM7 one).
TEST(Programming, VerifyComparesEveryCopyExceptTheBootMappedBytes) {
    struct Case {
        int last;
        std::uint32_t sector0Ram;
        std::vector<std::string> sector0Copy;
        std::uint32_t unverified;
    };
    const Case cases[] = {
        {29, 268435968, {"C 0 268435968 1024\r", "M 256 268436224 768\r"}, 256},
        {10, 1073742336, {"C 0 1073742336 4096\r", "M 64 1073742400 4032\r"}, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last);
        Images images;
        images.sectors[3] = {12288, Pattern(1024)};
        images.sectors[0] = {0, Pattern(4096)};
        for (const bool verify : {false, true}) {
            COrderQueue queue;
            CProgrammingQueue programming(queue, Layout(c.last));
            programming.SetVerify(verify);
            ASSERT_EQ(programming.BuildProgrammingQueue(images.Source(), false, {}), 1);
            EXPECT_EQ(programming.UnverifiedLowBytes(), verify ? c.unverified : 0u);
            const Strings sends = Sends(queue);
            int copies = 0;
            int compares = 0;
            for (std::size_t i = 0; i < sends.size(); ++i) {
                if (sends[i].rfind("C ", 0) != 0) continue;
                ++copies;
                if (!verify) continue;
                ASSERT_LT(i + 1, sends.size());
                unsigned flash = 0, ram = 0, count = 0;
                ASSERT_EQ(std::sscanf(sends[i].c_str(), "C %u %u %u", &flash, &ram, &count), 3);
                if (flash == 0) {
                    EXPECT_EQ((Strings{sends[i], sends[i + 1]}), c.sector0Copy);
                } else {
                    EXPECT_EQ(sends[i + 1], "M " + std::to_string(flash) + " " +
                                                std::to_string(ram) + " " + std::to_string(count) +
                                                "\r");
                }
            }
            for (const auto& step : queue) compares += SendOf(*step).rfind("M ", 0) == 0;
            EXPECT_GT(copies, 1);
            EXPECT_EQ(compares, verify ? copies : 0);
        }
    }
}

// A verified programming queue of sectors 3 and 4 (LPC1768 layout), from
// its first compare on, as the dispatcher meets it.
bool QueueFromFirstCompare(COrderQueue& queue) {
    Images images;
    images.sectors[3] = {12288, Pattern(1024)};
    images.sectors[4] = {16384, Pattern(1024)};
    CProgrammingQueue programming(queue, Layout(29));
    programming.SetVerify(true);
    if (programming.BuildProgrammingQueue(images.Source(), true, {}) != 1) return false;
    while (!queue.empty() && SendOf(*queue.front()).rfind("M ", 0) != 0) queue.pop_front();
    return !queue.empty();
}

// The compare's answer: 0 goes on; 10 and the offset end the run naming the
// flash address of the first difference; another status ends it naming the
// compared range; 19 (the chip is read-protected) goes on, unverified.
TEST(Programming, CompareAnswersDecideTheRun) {
    struct Case {
        const char* reply;
        int result;
        int failure;  // -1: none
        const char* message;
        bool notVerified;
    };
    const Case cases[] = {
        {"M 12288 268435968 1024\r0\r\n", 1, -1, "", false},
        {"M 12288 268435968 1024\r10\r\n", -1, -1, "", false},  // the offset is still to come
        {"M 12288 268435968 1024\r10\r\n20\r\n", -1, FAILURE_VERIFY,
         "Verify failed: the flash at 0x00003014 differs from the image.", false},
        // Another status, or a garbled one, asks the same compare again.
        {"M 12288 268435968 1024\r4\r\n", 1, -1, "", false},
        {"M 12288 268435968 1024\r\x8F\r\n", 1, -1, "", false},
        {"M 12288 268435968 1024\r19\r\n", 1, -1, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        COrderQueue queue;
        ASSERT_TRUE(QueueFromFirstCompare(queue));
        const std::size_t before = queue.size();

        FakeHost host;
        DrivenDispatcher dispatcher(host);
        EXPECT_EQ(Feed(dispatcher, queue, c.reply), c.result);
        EXPECT_EQ(host.failures, c.failure < 0 ? std::vector<int>{} : std::vector<int>{c.failure});
        EXPECT_EQ(dispatcher.VerifyFailure(), c.message);
        EXPECT_EQ(dispatcher.NotVerified(), c.notVerified);
        if (c.notVerified) {
            // No later compare is sent: every one would be refused too.
            for (const auto& step : queue) EXPECT_NE(SendOf(*step).rfind("M ", 0), 0u);
            ASSERT_FALSE(host.traces.empty());
            EXPECT_NE(host.traces.back().find("NOT verified"), std::string::npos);
        } else if (c.result == 1) {
            // Done after a plain 0; asked again (still at the head) otherwise.
            const bool done = std::string(c.reply).find("\r0\r\n") != std::string::npos;
            EXPECT_EQ(queue.size(), before - (done ? 1 : 0));
        }
    }

    // The same unclear answer a fourth time in a row ends the run.
    struct Again {
        const char* reply;
        const char* message;
    };
    for (const Again& a :
         {Again{"M 12288 268435968 1024\r4\r\n",
                "Verify failed: the compare of the flash at 0x00003000 (1024 bytes) was answered "
                "with status 4."},
          {"M 12288 268435968 1024\r\x8F\r\n",
           "Verify failed: the answer to the compare of the flash at 0x00003000 (1024 bytes) "
           "could not be read."}}) {
        SCOPED_TRACE(a.reply);
        COrderQueue queue;
        ASSERT_TRUE(QueueFromFirstCompare(queue));
        FakeHost host;
        DrivenDispatcher dispatcher(host);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(Feed(dispatcher, queue, a.reply), 1);
        EXPECT_TRUE(host.failures.empty());
        EXPECT_EQ(Feed(dispatcher, queue, a.reply), -1);
        EXPECT_EQ(host.failures, std::vector<int>{FAILURE_VERIFY});
        EXPECT_EQ(dispatcher.VerifyFailure(), a.message);
    }
}

}  // namespace

TEST(Programming, LinesAndChecksumsOfOneRamLoad) {
    struct Case {
        int bytes;
        std::vector<int> lineSizes;      // bytes per data line, in order
        std::vector<int> checksumAfter;  // line counts after which a checksum follows
    };
    std::vector<int> full(91, 45);
    full.push_back(1);
    std::vector<int> half(11, 45);
    half.push_back(17);
    for (const Case& c : std::vector<Case>{{4096, full, {20, 40, 60, 80, 92}},
                                           {512, half, {12}},
                                           {45, {45}, {1}},
                                           {46, {45, 1}, {2}}}) {
        SCOPED_TRACE(c.bytes);
        COrderQueue queue;
        CProgrammingQueue(queue, Layout(10)).QueueDataLines(Pattern(c.bytes).data(), c.bytes);
        const std::vector<std::uint8_t> data = Pattern(c.bytes);
        std::vector<int> sizes, checksums;
        int lines = 0, offset = 0, sumStart = 0;
        for (const auto& step : queue) {
            if (IsDataLine(*step)) {
                sizes.push_back(step->m_nDataLen);
                EXPECT_EQ(step->m_nReplyLines, 1);
                EXPECT_STREQ(step->m_expect.data(), "");
                ++lines;
                offset += step->m_nDataLen;
            } else {
                checksums.push_back(lines);
                EXPECT_EQ(SendOf(*step), Sum(data.data() + sumStart, offset - sumStart));
                EXPECT_EQ(step->m_nReplyLines, 2);
                EXPECT_STREQ(step->m_expect.data(), "OK");
                sumStart = offset;
            }
        }
        EXPECT_EQ(sizes, c.lineSizes);
        EXPECT_EQ(checksums, c.checksumAfter);
        if (c.bytes == 46) {
            // The 1-byte line: "!" and one group of four characters.
            const std::string second = SendOf(**std::next(queue.begin()));
            EXPECT_EQ(second.substr(0, 1), "!");
            EXPECT_EQ(second.size(), 1u + 4 + 2);
        }
    }
}

TEST(Programming, DataLinesMatchPythonUuEncoding) {
    // Every byte value, plus zeros (written as '`'), in lines of 45 and a short tail.
    std::vector<std::uint8_t> data = Pattern(1000, 3);
    for (int i = 0; i < 256; ++i) data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    std::fill(data.begin() + 300, data.begin() + 350, 0);
    COrderQueue queue;
    CProgrammingQueue(queue, Layout(10)).QueueDataLines(data.data(), static_cast<int>(data.size()));
    std::string ours;
    for (const auto& step : queue) {
        if (IsDataLine(*step)) ours += SendOf(*step);
    }

    const std::string dir = FU_TEST_TMP;
    std::system(("mkdir -p '" + dir + "'").c_str());
    const std::string bin = dir + "isp_uu.bin", out = dir + "isp_uu.txt";
    std::ofstream(bin, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    const std::string cmd =
        "/usr/bin/python3 -c \"import binascii,sys; d=open(sys.argv[1],'rb').read(); "
        "sys.stdout.write(''.join(binascii.b2a_uu(d[i:i+45], backtick=True).decode()"
        ".replace('\\n','\\r\\n') for i in range(0,len(d),45)))\" '" +
        bin + "' > '" + out + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(out, std::ios::binary);
    const std::string python((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    EXPECT_EQ(ours, python);
    std::remove(bin.c_str());
    std::remove(out.c_str());
}

TEST(Programming, Lpc2364SectorInTwoChunksPadsTheShortOne) {
    // 5000 bytes at L = 10: a 4096-byte chunk and a 904-byte one. The copy
    // always moves 4096 bytes, so the short chunk is padded with 0xFF to a
    // full RAM load instead of copying stale RAM behind the image.
    const std::vector<std::uint8_t> data = Pattern(5000);
    COrderQueue queue;
    ASSERT_EQ(CProgrammingQueue(queue, Layout(10)).WriteToSector(data.data(), 5000, 32768, 8), 1);
    const Reading r = Read(queue);
    Strings expected;
    for (std::uint32_t flash : {32768u, 36864u}) {
        expected.push_back("W 1073742336 4096\r");
        for (int k = 0; k < 5; ++k) {
            expected.push_back(k < 4 ? "<20 lines>" : "<12 lines>");
            expected.push_back("");  // checksum, compared below
        }
        expected.push_back("P 8 8\r");
        expected.push_back("C " + std::to_string(flash) + " 1073742336 4096\r");
    }
    ASSERT_EQ(r.commands.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (expected[i].empty()) {
            EXPECT_TRUE(std::regex_match(r.commands[i], std::regex("[0-9]+\r"))) << i;
        } else {
            EXPECT_EQ(r.commands[i], expected[i]) << i;
        }
    }
    std::vector<std::uint8_t> loaded = data;
    loaded.resize(8192, 0xFF);
    EXPECT_EQ(r.data, loaded);
}

TEST(Programming, Lpc1768ImageRoundedToCopyBlocksInRamHalves) {
    Images images;
    images.sectors[3] = {12288, Pattern(700)};
    COrderQueue queue;
    std::vector<long> progress;
    ASSERT_EQ(CProgrammingQueue(queue, Layout(29))
                  .BuildProgrammingQueue(images.Source(), false,
                                         [&progress](long v) { progress.push_back(v); }),
              1);
    const Reading r = Read(queue);
    std::vector<std::uint8_t> loaded = Pattern(700);
    loaded.resize(1024, 0xFF);
    EXPECT_EQ(r.commands,
              (Strings{"P 0 29\r", "E 0 29\r", "U 49288\r", "W 268435968 512\r", "<12 lines>",
                       Sum(loaded.data(), 512), "W 268436480 512\r", "<12 lines>",
                       Sum(loaded.data() + 512, 512), "P 0 29\r", "C 12288 268435968 1024\r"}));
    EXPECT_EQ(r.data, loaded);
    for (const auto& step : queue) {
        if (!IsDataLine(*step)) {
            EXPECT_EQ(step->m_nReplyLines, 2) << SendOf(*step);
        }
    }
    std::vector<long> expected;
    for (int i = 1; i < 50; ++i) expected.push_back((i - 1) * 10000L);
    expected.push_back(500000);
    EXPECT_EQ(progress, expected);
}

TEST(Programming, SectorZeroGoesLastWithVectorChecksumAndItsFirstBlockLastOfAll) {
    for (int last : {29, 21, 7, 1, 10}) {
        SCOPED_TRACE(last);
        Images images;
        images.sectors[0] = {0, Pattern(100, 11)};
        images.sectors[1] = {4096, Pattern(2048, 12)};
        COrderQueue queue;
        ASSERT_EQ(CProgrammingQueue(queue, Layout(last))
                      .BuildProgrammingQueue(images.Source(), false, {}),
                  1);
        const Reading r = Read(queue);
        ASSERT_FALSE(r.commands.empty());
        // Sector 1 first, then all 4096 bytes of sector 0; of those the block
        // at flash address 0 (the vectors) is loaded and copied last.
        ASSERT_EQ(r.data.size(), (last == 10 ? 4096u : 2048u) + 4096u);
        const std::size_t s0 = r.data.size() - 4096;
        EXPECT_TRUE(std::equal(r.data.begin(), r.data.begin() + 2048, Pattern(2048, 12).begin()));
        std::vector<std::uint8_t> sector0(r.data.begin() + static_cast<long>(s0), r.data.end());
        if (last != 10) std::rotate(sector0.begin(), sector0.begin() + 3072, sector0.end());
        std::uint32_t sum = 0;
        for (int w = 0; w < 8; ++w) {
            const std::uint8_t* p = sector0.data() + 4 * w;
            sum += p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
        }
        EXPECT_EQ(sum, 0u);  // word 7 on Cortex-M, word 5 on the ARM7 layout
        const std::vector<std::uint8_t> zero = Pattern(100, 11);
        const int checkWord = last == 10 ? 5 : 7;
        for (int i = 0; i < 100; ++i) {
            if (i / 4 != checkWord) {
                EXPECT_EQ(sector0[i], zero[i]) << i;
            }
        }
        EXPECT_TRUE(std::all_of(sector0.begin() + 100, sector0.end(),
                                [](std::uint8_t b) { return b == 0xFF; }));
        const std::string lastCopy =
            last == 10 ? "C 0 1073742336 4096\r"
                       : "C 0 " + std::to_string(Layout(last).RamAddress()) + " 1024\r";
        EXPECT_EQ(r.commands.back(), lastCopy);
    }
}

TEST(Programming, Arm7VectorChecksumIsFilledInOnlyWhenWrong) {
    std::vector<std::uint8_t> vectors(32, 0);
    for (int i = 0; i < 32; ++i) vectors[i] = static_cast<std::uint8_t>(0x11 * (i % 8) + i);
    std::vector<std::uint8_t> fixed = vectors;
    EXPECT_TRUE(SetArm7VectorChecksum(fixed.data()));
    std::uint32_t sum = 0;
    for (int w = 0; w < 8; ++w)
        sum += fixed[4 * w] | fixed[4 * w + 1] << 8 | fixed[4 * w + 2] << 16 |
               static_cast<std::uint32_t>(fixed[4 * w + 3]) << 24;
    EXPECT_EQ(sum, 0u);
    EXPECT_TRUE(std::equal(fixed.begin(), fixed.begin() + 20, vectors.begin()));
    EXPECT_TRUE(std::equal(fixed.begin() + 24, fixed.end(), vectors.begin() + 24));
    const std::vector<std::uint8_t> valid = fixed;
    EXPECT_FALSE(SetArm7VectorChecksum(fixed.data()));  // a valid word stays
    EXPECT_EQ(fixed, valid);
}

TEST(Programming, WithoutTheWholeFlashEraseEverySectorIsBlankChecked) {
    Images images;
    images.sectors[1] = {4096, Pattern(1024, 3)};
    for (int last : {29, 10}) {
        SCOPED_TRACE(last);
        COrderQueue queue;
        ASSERT_EQ(
            CProgrammingQueue(queue, Layout(last)).BuildProgrammingQueue(images.Source(), true, {}),
            1);
        // Per sector: the check, then the erase that the dispatcher drops
        // when the sector is blank; then the writes.
        auto it = queue.begin();
        for (int s = 0; s <= last; ++s) {
            const std::string n = std::to_string(s);
            ASSERT_EQ(SendOf(**it), "I " + n + " " + n + "\r");
            EXPECT_EQ((*it)->m_kind, StepKind::kSectorBlankCheck);
            EXPECT_FALSE((*it)->m_bEraseIfNotBlank);
            ++it;
            Strings erase = {"P " + n + " " + n + "\r", "E " + n + " " + n + "\r"};
            if (last != 10) erase.push_back("U 49288\r");
            for (const std::string& command : erase) {
                EXPECT_EQ(SendOf(**it), command);
                EXPECT_TRUE((*it)->m_bEraseIfNotBlank);
                ++it;
            }
        }
        EXPECT_EQ(SendOf(**it).substr(0, 2), "W ");
    }
}

// A blank check's answer decides the erase queued behind it: 0 drops it, 8
// with the offset and content of the first used word keeps it.
TEST(Programming, BlankCheckAnswerKeepsOrDropsTheSectorErase) {
    struct Case {
        const char* reply;
        int result;
        Strings headAfter;  // the first steps left afterwards
        bool traced;
    };
    const Case cases[] = {
        {"I 0 0\r0\r\n", 1, {"I 1 1\r"}, false},
        {"I 0 0\r8\r\n", -1, {"I 0 0\r"}, false},  // the offset is still to come
        {"I 0 0\r8\r\n12\r\n305419896\r\n",
         1,
         {"P 0 0\r", "E 0 0\r", "U 49288\r", "I 1 1\r"},
         true},
        {"I 0 0\r\x8F\r\n", -1, {"I 0 0\r"}, false},  // unreadable: sent again after the time-out
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        Images images;
        images.sectors[1] = {4096, Pattern(1024)};
        COrderQueue queue;
        ASSERT_EQ(
            CProgrammingQueue(queue, Layout(29)).BuildProgrammingQueue(images.Source(), true, {}),
            1);
        FakeHost host;
        DrivenDispatcher dispatcher(host);
        EXPECT_EQ(Feed(dispatcher, queue, c.reply), c.result);
        Strings head;
        for (const auto& step : queue) {
            if (head.size() == c.headAfter.size()) break;
            head.push_back(SendOf(*step));
        }
        EXPECT_EQ(head, c.headAfter);
        EXPECT_TRUE(host.failures.empty());
        EXPECT_EQ(!host.traces.empty(), c.traced);
        if (c.traced) {
            EXPECT_NE(host.traces.back().find("not blank"), std::string::npos)
                << host.traces.back();
        }
    }
}

// Large blocks: a W of up to 16 KB (a checksum after every 20 lines and the
// last), then a prepare and a 4 KB copy for every 4 KB of it; a short rest is
// padded with erased bytes to its last 4 KB. Only where the RAM allows it.
TEST(Programming, LargeBlocksLoadUpTo16KBAndCopy4KBAtATime) {
    Images images;
    images.sectors[16] = {0x10000, Pattern(5000, 9)};
    images.sectors[17] = {0x18000, Pattern(32768, 3)};
    COrderQueue queue;
    CProgrammingQueue programming(queue, Layout(29));
    programming.SetLargeBlocks(true);
    ASSERT_EQ(programming.BuildProgrammingQueue(images.Source(), false, {}), 1);
    Strings commands;
    int lines = 0;
    for (const auto& step : queue) {
        const std::string text = SendOf(*step);
        if (step->m_nDataLen > 0) {
            ++lines;
        } else if (text[0] == 'W' || text[0] == 'P' || text[0] == 'C' ||
                   (text[0] >= '0' && text[0] <= '9')) {
            commands.push_back(lines > 0 ? std::to_string(lines) + " lines, " + text : text);
            lines = 0;
        }
    }
    // A load covers as many 4 KB copies as the image needs, up to 16 KB
    // (sector 16's 5000 bytes are padded to two blocks); every copy has its
    // own prepare. Sector 0 has no image.
    const auto load = [](Strings& out, int bytes, std::uint32_t flash) {
        out.push_back("W 268435968 " + std::to_string(bytes) + "\r");
        const int lineCount = (bytes + 44) / 45;
        for (int left = lineCount; left > 0; left -= 20)
            out.push_back(std::to_string(std::min(left, 20)) + " lines, ");
        for (int at = 0; at < bytes; at += 4096) {
            out.push_back("P 0 29\r");
            out.push_back("C " + std::to_string(flash + static_cast<std::uint32_t>(at)) + " " +
                          std::to_string(268435968 + at) + " 4096\r");
        }
    };
    Strings expected = {"P 0 29\r"};
    load(expected, 8192, 0x10000);
    load(expected, 16384, 0x18000);
    load(expected, 16384, 0x1C000);
    ASSERT_EQ(commands.size(), expected.size()) << ::testing::PrintToString(commands);
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(commands[i].substr(0, expected[i].size()), expected[i]) << i;

    // The 512-byte buffers of L = 1 and 7 stay as they are; so does L = 10.
    for (int last : {7, 10}) {
        CSectorLayout layout = Layout(last);
        const int ram = layout.RamSize();
        layout.SetLargeBlocks(true);
        EXPECT_EQ(layout.RamSize(), ram) << last;
        EXPECT_FALSE(layout.LargeBlocks()) << last;
    }
}

TEST(Programming, WholeFlashEraseAndAbsentSectors) {
    COrderQueue queue;
    CProgrammingQueue programming(queue, Layout(10));
    Images none;
    ASSERT_EQ(programming.BuildProgrammingQueue(none.Source(), false, {}), 1);
    // No unlock after the erase for L = 10; nothing to write.
    EXPECT_EQ(Sends(queue), (Strings{"P 0 10\r", "E 0 10\r"}));
    for (const auto& step : queue) EXPECT_STREQ(step->m_expect.data(), "0");

    // A layout without a last sector is programmed as L = 10.
    queue.clear();
    ASSERT_EQ(CProgrammingQueue(queue, Layout(0)).BuildProgrammingQueue(none.Source(), false, {}),
              1);
    EXPECT_EQ(Sends(queue), (Strings{"P 0 10\r", "E 0 10\r"}));
}

TEST(Programming, BadChunksQueueNothing) {
    COrderQueue queue;
    CProgrammingQueue programming(queue, Layout(29));
    const std::vector<std::uint8_t> data = Pattern(1024);
    EXPECT_EQ(programming.WriteToSector2(nullptr, 512, 0, 0, 0), -1);
    EXPECT_EQ(programming.WriteToSector2(data.data(), 0, 0, 0, 0), -1);
    EXPECT_EQ(programming.WriteToSector2(data.data(), 513, 0, 0, 0), -1);  // beyond the RAM buffer
    EXPECT_EQ(programming.WriteToSector(nullptr, 512, 0, 0), -1);
    EXPECT_TRUE(queue.empty());
}

TEST(Programming, VectorChecksumMakesTheTableSumToZero) {
    std::vector<std::uint8_t> table(32, 0xFF);  // sums that overflow 32 bits
    table[0] = 0x00;
    table[4] = 0x12;
    SetVectorChecksum(table.data());
    std::uint32_t sum = 0;
    for (int w = 0; w < 8; ++w) {
        sum += table[4 * w] | table[4 * w + 1] << 8 | table[4 * w + 2] << 16 |
               static_cast<std::uint32_t>(table[4 * w + 3]) << 24;
    }
    EXPECT_EQ(sum, 0u);
    SetVectorChecksum(nullptr);  // no write through a null buffer
}
