// Questions to the bootloader: when an answer is whole, what it says, and the
// UU lines of a read.
#include <gtest/gtest.h>

#include "IspTest.h"
#include "link/UuEncode.h"
#include "protocol/IspQuery.h"

namespace {

using Strings = std::vector<std::string>;

IspQueryAnswer Parse(const COrderObj& step, const std::string& bytes) {
    return ParseQueryAnswer(step, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                            static_cast<int>(bytes.size()));
}

// "R 0 n" answered with the UU lines of `data` and `sum` as the checksum line.
std::string ReadAnswer(const std::vector<std::uint8_t>& data, const std::string& sum) {
    std::string answer = "R 0 " + std::to_string(data.size()) + "\r0\r\n";
    for (std::size_t at = 0; at < data.size(); at += 45) {
        char line[kUuMaxLineChars];
        const int n = UuEncodeLine(
            data.data() + at, static_cast<int>(std::min<std::size_t>(45, data.size() - at)), line);
        answer += std::string(line, static_cast<std::size_t>(n)) + "\r\n";
    }
    return answer + sum + "\r\n";
}

}  // namespace

TEST(IspQuery, AnswersAreWholeOnlyWithEveryLineTheirStatusCalls) {
    struct Case {
        const char* what;
        std::unique_ptr<COrderObj> step;
        std::string bytes;
        bool complete;
        int status;
        Strings values;
    };
    Case cases[] = {
        {"boot code", BootCodeQuery(), "K\r0\r\n4\r\n1\r\n", true, 0, {"4", "1"}},
        {"boot code, minor still coming", BootCodeQuery(), "K\r0\r\n4\r\n1", false, 0, {}},
        {"boot code, CR LF LF echo",
         BootCodeQuery(),
         "K\r\n\n0\r\n8\r\n2\r\n",
         true,
         0,
         {"8", "2"}},
        {"serial number",
         SerialNumberQuery(),
         "N\r0\r\n1\r\n2\r\n3\r\n4\r\n",
         true,
         0,
         {"1", "2", "3", "4"}},
        {"serial number, three words so far",
         SerialNumberQuery(),
         "N\r0\r\n1\r\n2\r\n3\r\n",
         false,
         0,
         {}},
        {"no serial number on the LPC23xx", SerialNumberQuery(), "N\r\n1\r\n", true, 1, {}},
        {"blank", BlankCheckQuery(0, 29), "I 0 29\r0\r\n", true, 0, {}},
        {"not blank",
         BlankCheckQuery(0, 29),
         "I 0 29\r8\r\n4096\r\n305419896\r\n",
         true,
         8,
         {"4096", "305419896"}},
        {"not blank, word still coming",
         BlankCheckQuery(0, 29),
         "I 0 29\r8\r\n4096\r\n",
         false,
         8,
         {}},
        {"read refused by code read protection",
         ReadQuery(0, 360),
         "R 0 360\r19\r\n",
         true,
         19,
         {}},
        {"status garbled", ReadQuery(0, 8), "R 0 8\rx\r\n", true, -1, {}},
        {"echo only", ReadQuery(0, 8), "R 0 8\r", false, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const IspQueryAnswer answer = Parse(*c.step, c.bytes);
        EXPECT_EQ(answer.complete, c.complete);
        if (!c.complete) continue;
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.values, c.values);
    }
}

TEST(IspQuery, ReadGivesTheBytesOnlyWhenTheChecksumMatches) {
    const std::vector<std::uint8_t> data = Pattern(100, 3);
    std::uint32_t sum = 0;
    for (std::uint8_t b : data) sum += b;
    const auto step = ReadQuery(0, 100);

    const IspQueryAnswer good = Parse(*step, ReadAnswer(data, std::to_string(sum)));
    ASSERT_TRUE(good.complete);
    EXPECT_TRUE(good.dataOk);
    EXPECT_EQ(good.data, data);

    for (const std::string& wrong : {std::to_string(sum + 1), std::string("12x")}) {
        const IspQueryAnswer bad = Parse(*step, ReadAnswer(data, wrong));
        EXPECT_TRUE(bad.complete);
        EXPECT_FALSE(bad.dataOk) << wrong;
    }
    // Fewer bytes than asked for, although their sum matches.
    const auto longer = ReadQuery(0, 104);
    std::string answer = ReadAnswer(data, std::to_string(sum));
    answer.replace(0, 7, "R 0 104");
    EXPECT_FALSE(Parse(*longer, answer + "0\r\n").dataOk);
    // The last UU line still coming: not whole yet.
    EXPECT_FALSE(Parse(*step, ReadAnswer(data, std::to_string(sum)).substr(0, 120)).complete);
}

TEST(IspQuery, ReadStepsCoverTheRangeInBlocksEachAcknowledged) {
    COrderQueue queue;
    AppendReadMemory(queue, 1024, 1000);
    Strings sends;
    for (const auto& step : queue) sends.push_back(SendOf(*step));
    EXPECT_EQ(sends, (Strings{"R 1024 360\r\n", "OK\r\n", "R 1384 360\r\n", "OK\r\n",
                              "R 1744 280\r\n", "OK\r\n"}));
    EXPECT_EQ(queue.front()->m_bRawReply, 1);
}

TEST(UuDecode, EveryLengthRoundTripsAndMalformedLinesAreRefused) {
    const std::vector<std::uint8_t> data = Pattern(45, 9);
    for (int n = 1; n <= 45; ++n) {
        char line[kUuMaxLineChars];
        const int length = UuEncodeLine(data.data(), n, line);
        std::uint8_t out[45] = {};
        ASSERT_EQ(UuDecodeLine(line, length, out), n);
        EXPECT_TRUE(std::equal(out, out + n, data.begin())) << n;
    }
    std::uint8_t out[45];
    // A blank stands for 0 as well as the grave accent.
    EXPECT_EQ(UuDecodeLine("#    ", 5, out), 3);
    EXPECT_EQ(out[0] | out[1] | out[2], 0);
    for (const std::string bad : {"", "#```", "a````", "#``\x7f`", "N````"}) {
        EXPECT_EQ(UuDecodeLine(bad.data(), static_cast<int>(bad.size()), out), -1) << bad;
    }
}
