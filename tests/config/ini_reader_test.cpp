// The INI reader: private-profile lookup rules, typed conversions, section
// and file-name handling, and hostile files that must give defaults or cut
// values, never a crash.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "config/IniReader.h"
#include "platform/PrivateProfile.h"
#include "platform/ProgramPath.h"
#include "support/Scratch.h"

namespace {

class IniFile : public ::testing::Test {
  protected:
    std::string Write(const std::string& content, const std::string& name = "test.ini") {
        const std::string path = m_folder.Path() + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    testsupport::Scratch m_folder{"ini"};
};

std::string Read(const char* section, const char* key, const char* def, const std::string& file,
                 std::size_t size = 256) {
    std::vector<char> buffer(size + 1, '#');
    const std::size_t n =
        platform::ReadPrivateProfileString(section, key, def, buffer.data(), size, file.c_str());
    EXPECT_EQ(buffer[size], '#') << "wrote past the buffer";
    EXPECT_EQ(n, std::strlen(buffer.data()));
    return buffer.data();
}

TEST_F(IniFile, LookupFollowsPrivateProfileRules) {
    const std::string file = Write(
        "\xEF\xBB\xBF; leading comment\r\n"
        "top=outside any section\r\n"
        "  [ Config ]  \r\n"
        "  Bps = 19200  \r\n"
        "quoted=\"  spaced  \"\r\n"
        "single='x'\r\n"
        "mismatch=\"abc'\r\n"
        "lonequote=\"\r\n"
        "empty=\r\n"
        "dup=first\r\n"
        "dup=second\r\n"
        "eq=a=b\r\n"
        "semi=a;b\r\n"
        "; commented=1\r\n"
        "  ;indented=2\r\n"
        "\xC4\xA3\xD0\xCD=gbk\r\n"
        "noequals\r\n"
        "[a]b]\r\n"
        "k=bracket\r\n"
        "[config]\r\n"
        "late=1\r\n"
        "[other]\n"
        "bps=1\n"
        "lf=only\r"
        "cr=only\n");
    struct Case {
        const char* section;
        const char* key;
        const char* def;
        std::string expected;
    };
    const Case cases[] = {
        {"config", "bps", "d", "19200"},  // names ignore case; blanks around are dropped
        {"CONFIG", "BPS", "d", "19200"},
        {"config", "quoted", "d", "  spaced  "},  // one pair of quotes removed, inner blanks kept
        {"config", "single", "d", "x"},
        {"config", "mismatch", "d", "\"abc'"},
        {"config", "lonequote", "d", "\""},
        {"config", "empty", "d", ""},  // present but empty: not the default
        {"config", "dup", "d", "first"},
        {"config", "eq", "d", "a=b"},
        {"config", "semi", "d", "a;b"},  // ';' starts a comment only at the line start
        {"config", "commented", "d", "d"},
        {"config", "indented", "d", "d"},
        {"config", "\xC4\xA3\xD0\xCD", "d", "gbk"},
        {"config", "top", "d", "d"},
        {"config", "noequals", "d", "d"},  // a key without '=' has no value
        {"config", "late", "d", "d"},      // only the first section of a name is searched
        {"a]b", "k", "d", "bracket"},      // the name ends at the last ']'
        {"other", "bps", "d", "1"},
        {"other", "lf", "d", "only"},  // CR alone also ends a line
        {"other", "cr", "d", "only"},
        {"config", "missing", "dflt  ", "dflt"},  // default loses trailing blanks
        {"config", "missing", nullptr, ""},
        {"nosuch", "bps", "d", "d"},
        {nullptr, "bps", "d", "d"},
        {"config", nullptr, "d", "d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section ? c.section : "(null)") + "/" +
                     (c.key ? c.key : "(null)"));
        EXPECT_EQ(Read(c.section, c.key, c.def, file), c.expected);
    }
    EXPECT_EQ(Read("config", "bps", "d", m_folder.Path() + "absent.ini"), "d");
    EXPECT_EQ(Read("config", "bps", "d", m_folder.Path()), "d");  // a folder, not a file
}

TEST_F(IniFile, ValuesAreCutToTheBuffer) {
    const std::string file = Write("[s]\nk=" + std::string(300, 'v') + "\n");
    EXPECT_EQ(Read("s", "k", "", file, 4), "vvv");
    EXPECT_EQ(Read("s", "missing", "default", file, 4), "def");
    char one = '#';
    EXPECT_EQ(platform::ReadPrivateProfileString("s", "k", "", &one, 1, file.c_str()), 0u);
    EXPECT_EQ(one, '\0');
    EXPECT_EQ(platform::ReadPrivateProfileString("s", "k", "", nullptr, 0, file.c_str()), 0u);

    CIniReader ini(file, "s", 1);
    EXPECT_EQ(std::string(ini.GetText("k")), std::string(255, 'v'));
}

TEST_F(IniFile, HostileFilesGiveDefaultsOrCutValues) {
    std::mt19937 rng(7);
    std::string binary(64 * 1024, '\0');
    for (char& c : binary) c = static_cast<char>(rng());
    const std::string tenMb(10 * 1024 * 1024, 'z');
    struct Case {
        const char* name;
        std::string content;
        std::string expected;  // of [config] key
    };
    const Case cases[] = {
        {"binary bytes", binary, "d"},
        {"binary then a section", binary + "\n[config]\nkey=ok\n", "ok"},
        {"zero byte inside the value", std::string("[config]\nkey=ab\0cd\n", 19), "ab"},
        {"10 MB value", "[config]\nkey=" + tenMb + "\n", std::string(255, 'z')},
        {"10 MB line before", "[config]\n" + tenMb + "\nkey=after\n", "after"},
        {"no line ends", "[config]key=1", "d"},
        {"last line without end", "[config]\nkey=last", "last"},
        {"section never closed", "[config\nkey=1\n", "d"},
        {"missing section", "[other]\nkey=1\n", "d"},
        {"empty file", "", "d"},
        {"only brackets", "[]\n[\n]\n=\n==\n", "d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CIniReader ini(Write(c.content), "config", 1);
        EXPECT_EQ(std::string(ini.GetText("key", nullptr, "d")), c.expected);
        EXPECT_EQ(ini.GetInt("key", 5), c.expected == "d" ? 5 : ini::ToInt(c.expected.c_str()));
    }
}

TEST_F(IniFile, TypedReadsConvertLikeTheCLibrary) {
    const std::string file = Write(
        "[num]\n"
        "i1=12abc\ni2=abc\ni3= -7\ni4=+42\ni5=99999999999\ni6=-99999999999\ni7=\n"
        "b1=2\nb2=0\nb3=yes\nb4=-1\n"
        "f1=12000.5\nf2=abc\nf3=1e3\nf4=-0.25x\nf5=1e50\nf6=1e-60\nf7=.5\n");
    CIniReader ini(file, "num", 1);
    struct IntCase {
        const char* key;
        int expected;
    };
    for (const IntCase& c : {IntCase{"i1", 12},
                             {"i2", 0},
                             {"i3", -7},
                             {"i4", 42},
                             {"i5", INT_MAX},
                             {"i6", INT_MIN},
                             {"i7", 0},
                             {"none", 77}}) {
        EXPECT_EQ(ini.GetInt(c.key, 77), c.expected) << c.key;
    }
    for (const IntCase& c : {IntCase{"b1", 1}, {"b2", 0}, {"b3", 0}, {"b4", 1}, {"none", 1}}) {
        EXPECT_EQ(ini.GetBool(c.key, 1), c.expected) << c.key;
    }
    struct FloatCase {
        const char* key;
        float expected;
    };
    for (const FloatCase& c : {FloatCase{"f1", 12000.5f},
                               {"f2", 0.0f},
                               {"f3", 1000.0f},
                               {"f4", -0.25f},
                               {"f5", HUGE_VALF},
                               {"f6", 0.0f},
                               {"f7", 0.5f},
                               {"none", 11059.0f}}) {
        EXPECT_EQ(ini.GetFloat(c.key, 11059.0f), c.expected) << c.key;
    }
    EXPECT_EQ(ini.GetFloat("none", 0.1f), 0.1f);  // the default survives its own formatting
    EXPECT_EQ(ini.GetString("i1"), "12abc");
    EXPECT_EQ(ini.GetString("none", "fallback"), "fallback");
    EXPECT_EQ(ini.GetString("none", nullptr), "");
}

TEST_F(IniFile, SectionGivenOnceStaysCurrent) {
    const std::string file =
        Write("[" + platform::ProgramName() + "]\nk=app\n[a]\nk=A\n[b]\nk=B\n");
    CIniReader ini(file, 1);
    EXPECT_EQ(ini.m_strSection, "test_config");  // the program's name
    EXPECT_EQ(std::string(ini.GetText("k")), "app");
    EXPECT_EQ(std::string(ini.GetText("k", "a")), "A");
    EXPECT_EQ(std::string(ini.GetText("k")), "A");
    EXPECT_EQ(ini.GetString("k", "", "b"), "B");
    EXPECT_EQ(ini.GetInt("missing", 3), 3);
    EXPECT_EQ(ini.m_strSection, "b");
    EXPECT_EQ(CIniReader(file, "", 1).m_strSection, "test_config");
}

TEST(IniReaderFile, RelativeNamesResolveAgainstTheProgramFolder) {
    EXPECT_EQ(platform::ProgramFolder(), std::string(FU_BIN_DIR));
    EXPECT_EQ(CIniReader("model_def.ini", 1).m_strFile, std::string(FU_BIN_DIR) + "model_def.ini");
    EXPECT_EQ(CIniReader("sub/x.ini", "s", 1).m_strFile, std::string(FU_BIN_DIR) + "sub/x.ini");
    EXPECT_EQ(CIniReader("/etc/x.ini", 1).m_strFile, "/etc/x.ini");
    EXPECT_EQ(CIniReader("x.ini", 0).m_strFile, "x.ini");
}

}  // namespace
