// CodeBook as a caller meets it: the built library loaded at run time.
#include "codebook/CodeBook.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "codebook/CodeBookTable.h"
#include "platform/DynamicLibrary.h"
#include "tests/codebook/LibraryHost.h"

namespace {

const std::string kLibrary = std::string(FU_BIN_DIR) + "libCodeBook.so";

class CodeBookLibrary : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_library.Open(kLibrary)) << kLibrary;
        m_toString = reinterpret_cast<CodeBookToStringFn>(m_library.Symbol(kCodeBookToString));
        m_toId =
            reinterpret_cast<ModelStringConvertToIDFn>(m_library.Symbol(kModelStringConvertToID));
        ASSERT_NE(m_toString, nullptr);
        ASSERT_NE(m_toId, nullptr);
    }
    platform::DynamicLibrary m_library;
    CodeBookToStringFn m_toString = nullptr;
    ModelStringConvertToIDFn m_toId = nullptr;
};

TEST(CodeBookExports, ExactlyTheTwoUndecoratedNames) {
    EXPECT_EQ(testhost::DynamicExports(kLibrary),
              (std::set<std::string>{"CodeBookToString", "ModelStringConvertToID"}));
}

TEST_F(CodeBookLibrary, EveryShippedRowConvertsBothWays) {
    const auto rows = testhost::ReadCsv(std::string(FU_SOURCE_DIR) + "data/codebook.csv");
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 2u);
        const int code = std::stoi(row[0]);
        char name[260] = {};
        EXPECT_EQ(m_toString(code, name), static_cast<int>(row[1].size())) << row[0];
        EXPECT_STREQ(name, row[1].c_str());
        std::int32_t back = -7;
        EXPECT_EQ(m_toId(&back, name), 1) << name;
        EXPECT_EQ(back, code) << name;
    }
}

TEST_F(CodeBookLibrary, CodesNotInTheTableLeaveTheBufferAlone) {
    // 0 is the code text of the closing record, but a free slot never matches.
    for (const int code : {0, -1, 173, 255, 256, 0x7FFFFFFF}) {
        char name[260];
        std::memset(name, 'x', sizeof name);
        EXPECT_EQ(m_toString(code, name), 0) << code;
        EXPECT_EQ(name[0], 'x') << code;
    }
}

TEST_F(CodeBookLibrary, NamesMatchExactlyOnly) {
    std::int32_t code = 4242;
    EXPECT_EQ(m_toId(&code, "zan-18ac-r"), 0);
    EXPECT_EQ(m_toId(&code, "ZAN-18AC-R "), 0);
    EXPECT_EQ(m_toId(&code, "ZAN-18AC"), 0);
    EXPECT_EQ(m_toId(&code, ""), 0);
    EXPECT_EQ(code, 4242);
    EXPECT_EQ(m_toId(&code, "ZAN-18AC-R"), 1);
    EXPECT_NE(code, 4242);
}

TEST_F(CodeBookLibrary, NullPointersGiveMinusOne) {
    EXPECT_EQ(m_toString(126, nullptr), -1);
    EXPECT_EQ(m_toId(nullptr, "ZAN-18AC-R"), -1);  // known name, no place for the code
    std::int32_t code = 99;
    EXPECT_EQ(m_toId(&code, nullptr), -1);
    EXPECT_EQ(code, 99);
}

TEST_F(CodeBookLibrary, LookupsFromSeveralThreadsAgree) {
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t, &failures] {
            for (int i = 0; i < 500; ++i) {
                char name[260] = {};
                std::int32_t code = 0;
                if (m_toString(126, name) <= 0 || m_toId(&code, name) != 1 || code != 126)
                    ++failures[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

// The run-time table from fixture records: how code text and names are read.
TEST(CodeBookTable, RecordsAreReadAsStored) {
    static codebook::CodeBookRecord records[codebook::kRecordCount] = {};
    const auto put = [](int i, const char* code, const char* name, std::size_t nameLength) {
        std::memcpy(records[i].code, code, std::strlen(code));
        std::memcpy(records[i].name, name, nameLength);
    };
    put(0, "7", "", 0);                  // code without a name: free
    put(1, "00000000012", "Twelve", 6);  // only 10 characters count: 1
    put(2, "  42abc", "Forty-two", 9);   // leading digits after blanks
    put(3, "x9", "NoDigits", 8);         // no digits: 0, a free slot
    put(4, "7", "Seven", 5);             // same code as record 0
    std::string fifty(50, 'N');
    put(5, "50", fifty.c_str(), 50);      // name fills the field, no zero
    put(6, "99999999999999", "Huge", 4);  // first 10 digits saturate
    put(7, "8", "Seven", 5);              // name again: first one wins
    const auto table = codebook::BuildTable(records);

    EXPECT_EQ(table[0].code, 7);
    EXPECT_EQ(table[1].code, 1);
    EXPECT_EQ(table[2].code, 42);
    EXPECT_EQ(table[3].code, 0);
    EXPECT_EQ(table[6].code, 0x7FFFFFFF);
    EXPECT_EQ(table[5].name, fifty);

    char name[260] = {};
    EXPECT_EQ(codebook::FindName(table, 7, name), 5);  // record 0 has no name
    EXPECT_STREQ(name, "Seven");
    EXPECT_EQ(codebook::FindName(table, 50, name), 50);
    EXPECT_EQ(std::string(name), fifty);
    std::int32_t code = 0;
    EXPECT_EQ(codebook::FindCode(table, &code, "Seven"), 1);
    EXPECT_EQ(code, 7);
    EXPECT_EQ(codebook::FindCode(table, &code, "NoDigits"), 0);  // free slot skipped
    EXPECT_EQ(codebook::FindName(table, 0, name), 0);
}

}  // namespace
