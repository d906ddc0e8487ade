// ZANUpdate as a caller meets it: the built library loaded at run time.
#include "zanupdate/ZANUpdate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codebook/CodeBook.h"
#include "platform/DynamicLibrary.h"
#include "tests/codebook/LibraryHost.h"

namespace {

const std::string kLibrary = std::string(FU_BIN_DIR) + "libZANUpdate.so";

// Each test loads the library afresh and resolves the three entry points it calls through;
// McuUpdate is only checked by name, in the export test. FU_BIN_DIR must end with a path
// separator, since the file name is appended to it directly.
class ZanUpdateLibrary : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal assertion in SetUp stops the test before its body runs, so no body calls through
        // a null pointer.
        ASSERT_TRUE(m_library.Open(kLibrary)) << kLibrary;
        // The typedefs from ZANUpdate.h set the signatures, and reinterpret_cast takes them on
        // trust: a signature that differs from the library's would not be caught here.
        m_fileName = reinterpret_cast<GetUpdateFileNameFn>(m_library.Symbol(kGetUpdateFileName));
        m_erase = reinterpret_cast<GetIspEraseEnableFn>(m_library.Symbol(kGetIspEraseEnable));
        m_need = reinterpret_cast<IsNeedMcuUpdateFn>(m_library.Symbol(kIsNeedMcuUpdate));
        ASSERT_NE(m_fileName, nullptr);
        ASSERT_NE(m_erase, nullptr);
        ASSERT_NE(m_need, nullptr);
    }
    // The file GetUpdateFileName names, or "-1" when it finds none (and then
    // the buffer must be untouched).
    std::string FileFor(const char* name, int version, int hwVersion) {
        // Filling the buffer with 'x' lets a failed call be checked for having written nothing:
        // buffer[0] must still be 'x'.
        char buffer[260];
        std::memset(buffer, 'x', sizeof buffer);
        const int result = m_fileName(version, hwVersion, name, buffer);
        // On 0 the buffer is read as the NUL-terminated name the library wrote.
        if (result == 0) return buffer;
        // Any other result is recorded as a failure but still returns "-1", so the case table
        // writes every failure as "-1".
        EXPECT_EQ(result, -1);
        EXPECT_EQ(buffer[0], 'x');
        return "-1";
    }
    platform::DynamicLibrary m_library;
    GetUpdateFileNameFn m_fileName = nullptr;
    GetIspEraseEnableFn m_erase = nullptr;
    IsNeedMcuUpdateFn m_need = nullptr;
};

// Comparing whole sets catches extra exports and C++-decorated names as well as missing ones.
TEST(ZanUpdateExports, ExactlyTheFourUndecoratedNames) {
    EXPECT_EQ(testhost::DynamicExports(kLibrary),
              (std::set<std::string>{"GetUpdateFileName", "GetIspEraseEnable", "IsNeedMcuUpdate",
                                     "McuUpdate"}));
}

TEST_F(ZanUpdateLibrary, ImageFileByModelAndVersions) {
    struct Case {
        const char* name;
        int version, hwVersion;
        std::string expected;
    };
    // Worked numbers for the 16-bit rule: 0xFFFF is -1 and 0x8000 is -32768, both below 50, so v1;
    // 0x10032 keeps 0x0032 = 50, so v2. The hardware version is cut to 16 bits the same way:
    // 0x10000 + 210 acts as 210.
    const Case cases[] = {
        // Two rules split at version 50; the version is a signed 16-bit number.
        {"ZAN-18AC-R", 49, 0, "zan18acr_v1.bin"},
        {"ZAN-18AC-R", 50, 0, "zan18acr_v2.bin"},
        {"ZAN-18AC-R", 0xFFFF, 0, "zan18acr_v1.bin"},
        {"ZAN-18AC-R", 0x8000, 0, "zan18acr_v1.bin"},
        {"ZAN-18AC-R", 0x10032, 0, "zan18acr_v2.bin"},  // only the low 16 bits count
        {"ZAN-18AC-R-U", 3, 77, "zan18acru.bin"},
        // Hardware-version rules first; a rule whose conditions fail is passed
        // over and a later rule for the same name may fit.
        {"ZAN-22DC-T", 10, 0, "zan22dct_hw0.bin"},
        {"ZAN-22DC-T", 10, 210, "zan22dct_hw210.bin"},
        {"ZAN-22DC-T", 10, 0x10000 + 210, "zan22dct_hw210.bin"},
        {"ZAN-22DC-T", 31, 5, "zan22dct_v31.bin"},
        {"ZAN-22DC-T", 99, 5, "zan22dct_v31.bin"},
        {"ZAN-22DC-T", 30, 5, "-1"},  // fits no rule of the name
        {"ZAN-22DC-T", 100, 5, "-1"},
        // One rule for several names.
        {"TAM-HMI-10", 1, 1, "tamhmi.bin"},
        {"TAM-HMI-15", 1, 1, "tamhmi.bin"},
        // Names are compared exactly.
        {"zan-18ac-r", 49, 0, "-1"},
        {"ZAN-18AC-R ", 49, 0, "-1"},
        {"NO-SUCH-MODEL", 49, 0, "-1"},
        {"", 49, 0, "-1"},
        {nullptr, 49, 0, "-1"},
    };
    // Each failure message carries the name and both versions. A null name is printed as "(null)"
    // because streaming a null char* is undefined.
    for (const auto& c : cases)
        EXPECT_EQ(FileFor(c.name, c.version, c.hwVersion), c.expected)
            << (c.name ? c.name : "(null)") << " " << c.version << " " << c.hwVersion;
    // The arguments that gave zan18acr_v1.bin above still give -1 when there is no output buffer.
    EXPECT_EQ(m_fileName(49, 0, "ZAN-18AC-R", nullptr), -1);
}

TEST_F(ZanUpdateLibrary, EveryRuleNameHasACodeBookRowSoCodesFindTheirImage) {
    platform::DynamicLibrary codebook;
    ASSERT_TRUE(codebook.Open(std::string(FU_BIN_DIR) + "libCodeBook.so"));
    auto toId =
        reinterpret_cast<ModelStringConvertToIDFn>(codebook.Symbol(kModelStringConvertToID));
    auto toName = reinterpret_cast<CodeBookToStringFn>(codebook.Symbol(kCodeBookToString));
    ASSERT_NE(toId, nullptr);
    ASSERT_NE(toName, nullptr);
    // Each CSV row has five columns. Column 0 holds the names. The version tried is column 1 when
    // set, else one below column 2, else 0, so a row with only 100 in column 2 is tried at 99. The
    // hardware version is column 3 or 0, and column 4 is not read.
    for (const auto& row : testhost::ReadCsv(std::string(FU_SOURCE_DIR) + "data/image_rules.csv")) {
        ASSERT_EQ(row.size(), 5u);
        for (const auto& name : testhost::SplitNames(row[0])) {
            std::int32_t code = 0;
            // The name goes to a code and back, and the image lookup uses the returned spelling,
            // so a rule name the code book spells differently fails here.
            ASSERT_EQ(toId(&code, name.c_str()), 1) << name;
            char fromCode[260] = {};
            ASSERT_GT(toName(code, fromCode), 0);
            // Some version and hardware version of this rule finds a file.
            const int version = !row[1].empty()   ? std::stoi(row[1])
                                : !row[2].empty() ? std::stoi(row[2]) - 1
                                                  : 0;
            const int hwVersion = row[3].empty() ? 0 : std::stoi(row[3]);
            EXPECT_NE(FileFor(fromCode, version, hwVersion), "-1") << name;
        }
    }
}

// Column 0 of erase_groups.csv is "never", "always", or a bound read as a number from its third
// character onward; column 1 lists the names.
TEST_F(ZanUpdateLibrary, IspEraseFollowsTheFirstGroupOfTheName) {
    int checked = 0;
    for (const auto& row :
         testhost::ReadCsv(std::string(FU_SOURCE_DIR) + "data/erase_groups.csv")) {
        ASSERT_EQ(row.size(), 2u);
        const std::string& outcome = row[0];
        for (const auto& name : testhost::SplitNames(row[1])) {
            const char* n = name.c_str();
            // The hardware version never matters.
            for (const int hw : {0, 7, 0xFFFF}) {
                if (outcome == "never") {
                    EXPECT_EQ(m_erase(0, hw, n), -1) << name;
                    EXPECT_EQ(m_erase(30000, hw, n), -1) << name;
                } else if (outcome == "always") {
                    EXPECT_EQ(m_erase(0, hw, n), 1) << name;
                    EXPECT_EQ(m_erase(0x8000, hw, n), 1) << name;
                } else {
                    // With bound 154, as for ZAN-22AC-R below: 153 gives -1, 154 gives 1, 0x10000
                    // + 154 keeps its low 16 bits and gives 1, and 0x8000 (-32768) and 0xFFFF (-1)
                    // give -1.
                    const int bound = std::stoi(outcome.substr(2));
                    EXPECT_EQ(m_erase(bound - 1, hw, n), -1) << name;
                    EXPECT_EQ(m_erase(bound, hw, n), 1) << name;
                    EXPECT_EQ(m_erase(0x10000 + bound, hw, n), 1) << name;
                    // 0x8000 and above are negative versions.
                    EXPECT_EQ(m_erase(0x8000, hw, n), -1) << name;
                    EXPECT_EQ(m_erase(0xFFFF, hw, n), -1) << name;
                }
            }
            ++checked;
        }
    }
    // This stops an empty or unreadable CSV from passing with no checks made.
    EXPECT_GT(checked, 0);
    // A group-2 name, as the updater meets it.
    EXPECT_EQ(m_erase(153, 0, "ZAN-22AC-R"), -1);
    EXPECT_EQ(m_erase(154, 0, "ZAN-22AC-R"), 1);
    EXPECT_EQ(m_erase(154, 0, "zan-22ac-r"), -1);
    EXPECT_EQ(m_erase(154, 0, "NO-SUCH-MODEL"), -1);
    EXPECT_EQ(m_erase(154, 0, nullptr), -1);
}

TEST_F(ZanUpdateLibrary, UpdateIsNeededBelowVersion22WhenAnImageIsKnown) {
    // The fourth argument is 0 in every call. Version 0xFFFF reads as -1, below 22, so it gives 1.
    EXPECT_EQ(m_need(21, 0, "ZAN-18AC-R", 0), 1);
    EXPECT_EQ(m_need(22, 0, "ZAN-18AC-R", 0), 0);
    EXPECT_EQ(m_need(0xFFFF, 0, "ZAN-18AC-R", 0), 1);  // -1
    // Version 21 is below 22, but ZAN-22DC-T with hardware 5 finds no file (versions 31 to 99
    // fit), so the result is 0.
    EXPECT_EQ(m_need(21, 5, "ZAN-22DC-T", 0), 0);      // no rule fits
    EXPECT_EQ(m_need(21, 0, "NO-SUCH-MODEL", 0), 0);
    EXPECT_EQ(m_need(21, 0, "", 0), 0);
    EXPECT_EQ(m_need(21, 0, nullptr, 0), 0);
}

}  // namespace
