// Typed reads that name the values they cannot use: each case is one
// system_config.ini line, the value the program then uses and the note it
// prints (empty: none).
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <string>

#include "config/CheckedIni.h"
#include "support/Scratch.h"

namespace {

class CheckedIniFile : public ::testing::Test {
  protected:
    std::string Write(const std::string& content) {
        const std::string path = m_folder.Path() + "system_config.ini";
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    testsupport::Scratch m_folder{"checked"};
};

TEST_F(CheckedIniFile, UnreadableValuesGiveTheDefaultWithANote) {
    const struct {
        const char* line;
        int value;
        const char* note;
    } cases[] = {
        {"bps=115200", 115200, ""},
        {"bps= 19200 ", 19200, ""},
        {"bps=abc", 9600,
         "system_config.ini: bps=abc is not a whole number from 1 to 4000000; the default 9600 is "
         "used instead"},
        {"bps=9600abc", 9600, "bps=9600abc is not a whole number"},
        {"bps=", 9600, "bps= is not a whole number"},
        {"bps=0", 9600, "bps=0 is not a whole number from 1 to 4000000"},
        {"bps=-9600", 9600, "bps=-9600 is not"},
        {"bps=99999999999999999999", 9600, "is not a whole number"},
        {"other=1", 9600, ""},  // the key is missing: its default, silently
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string path = Write(std::string("[config]\r\n") + c.line + "\r\n");
        CIniReader ini(path, 0);
        CCheckedIni config(ini, "system_config.ini", "config");
        EXPECT_EQ(config.Int("bps", 9600, 1, 4000000), c.value);
        if (*c.note == '\0') {
            EXPECT_TRUE(config.Notes().empty()) << config.Notes().front();
        } else {
            ASSERT_EQ(config.Notes().size(), 1u);
            EXPECT_NE(config.Notes().front().find(c.note), std::string::npos)
                << config.Notes().front();
        }
    }
}

TEST_F(CheckedIniFile, YesNoNumbersAndUnknownKeys) {
    const std::string path = Write(
        "; settings\r\n[config]\r\nverify=YES\r\nreset=true\r\nold18=\r\ncomm_fast=maybe\r\n"
        "freq=12000.5\r\ntype=x\r\nStation=999\r\nverfy=yes\r\n[other]\r\nstation=1\r\n");
    CIniReader ini(path, 0);
    CCheckedIni config(ini, "system_config.ini", "config");
    EXPECT_EQ(config.Word("verify", "yes", "no"), 1);
    EXPECT_EQ(config.Word("reset", "yes", "no"), 0);
    EXPECT_EQ(config.Word("old18", "yes", "no"), 0);      // empty: the default, no note
    EXPECT_EQ(config.Word("comm_fast", "no", "yes"), 0);  // library port, with a note
    EXPECT_FLOAT_EQ(config.Float("freq", 11059.0f), 12000.5f);
    EXPECT_EQ(config.Int("type", 18, INT_MIN, INT_MAX), 18);
    config.NoteUnreadKeys(path);
    const std::vector<std::string> expected = {
        "system_config.ini: reset=true is not yes or no; no is used instead",
        "system_config.ini: comm_fast=maybe is not no or yes; yes is used instead",
        "system_config.ini: type=x is not a whole number; the default 18 is used instead",
        "system_config.ini: Station=999 is not a setting of [config]; it is ignored",
        "system_config.ini: verfy=yes is not a setting of [config]; it is ignored",
    };
    EXPECT_EQ(config.Notes(), expected);
}

}  // namespace
