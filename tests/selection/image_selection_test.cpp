// The updater's image choice from a model-information reply, with the real
// model libraries copied into a program folder of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "app/UpdateApp.h"
#include "platform/MessageBox.h"
#include "selection/LibraryQueries.h"
#include "support/Scratch.h"
#include "tests/codebook/LibraryHost.h"

namespace {

namespace fs = std::filesystem;

struct RecordingBox : platform::IMessageBox {
    void ShowMessage(const std::string& text, const std::string& caption,
                     platform::MessageIcon icon) override {
        texts.push_back(text);
        captions.push_back(caption);
        icons.push_back(icon);
    }
    std::vector<std::string> texts, captions;
    std::vector<platform::MessageIcon> icons;
};

const std::uint8_t kMarkerLike[4] = {0x55, 0xAA, 0x01, 0x02};

// A reply to the read-model request, built field by field.
struct Reply {
    std::uint8_t hwVersion = 3;
    std::vector<std::uint8_t> block1;  // P[2] is its length (or forced)
    int forcedP2 = -1;
    std::string name;       // used when nameLength is 2..19
    int nameLength = -1;    // -1: the name's length
    std::uint8_t code = 0;  // used otherwise
    int m = 0;              // second block length byte
    int mBytes = 0;         // bytes actually put after it
    bool marker = false;
    std::uint8_t versionHigh = 0, versionLow = 0;

    std::vector<std::uint8_t> Bytes() const {
        std::vector<std::uint8_t> b = {0x01, 0x40, 0x00, hwVersion};
        b.push_back(static_cast<std::uint8_t>(forcedP2 >= 0 ? forcedP2 : block1.size()));
        b.insert(b.end(), block1.begin(), block1.end());
        const int l = nameLength >= 0 ? nameLength : static_cast<int>(name.size());
        b.push_back(static_cast<std::uint8_t>(l));
        if (l >= 2 && l <= 19)
            b.insert(b.end(), name.begin(), name.end());
        else
            b.push_back(code);
        b.push_back(static_cast<std::uint8_t>(m));
        // Filler that reads as a marker with version 258 unless it is skipped.
        for (int i = 0; i < mBytes; ++i) b.push_back(kMarkerLike[i % 4]);
        if (marker) {
            b.push_back(0x55);
            b.push_back(0xAA);
            b.push_back(versionHigh);
            b.push_back(versionLow);
        }
        return b;
    }
};

int CodeOf(const std::string& name) {
    for (const auto& row : testhost::ReadCsv(std::string(FU_SOURCE_DIR) + "data/codebook.csv"))
        if (row.size() == 2 && row[1] == name) return std::stoi(row[0]);
    return -1;
}

class ChooseImage : public ::testing::Test {
  protected:
    void SetUp() override { m_app.m_strFolder = m_scratch.Path(); }

    void InstallLibraries() {
        fs::copy_file(std::string(FU_BIN_DIR) + "libCodeBook.so",
                      m_scratch.Path() + "libCodeBook.so");
        fs::copy_file(std::string(FU_BIN_DIR) + "libZANUpdate.so",
                      m_scratch.Path() + "libZANUpdate.so");
    }
    void Touch(const std::string& name) { std::ofstream(m_scratch.Path() + name) << "image"; }

    int Choose(const std::vector<std::uint8_t>& reply) {
        m_oldType = 0;
        m_ispErase = 0;
        return ChooseRaw(reply.data(), static_cast<int>(reply.size()), &m_oldType, &m_ispErase);
    }
    // The choice, with the message it returns shown in the recording box as
    // the dialog shows it.
    int ChooseRaw(const std::uint8_t* reply, int length, std::uint8_t* oldType,
                  std::uint8_t* ispErase) {
        platform::UserMessage error;
        const int result = ChooseWith(reply, length, oldType, ispErase, &error);
        if (!error.empty()) m_box.ShowUserMessage(error);
        return result;
    }
    // The run's choice, with the request the configuration makes.
    int ChooseWith(const std::uint8_t* reply, int length, std::uint8_t* oldType,
                   std::uint8_t* ispErase, platform::UserMessage* error) {
        return m_app.ChooseImageFile(RunOptionsFromConfig(m_app), m_imageFile, m_facts, reply,
                                     length, oldType, ispErase, error);
    }
    std::string LastMessage() const { return m_box.texts.empty() ? "" : m_box.texts.back(); }

    testsupport::Scratch m_scratch{"program"};
    CUpdateApp m_app;
    std::string m_imageFile;  // the run's image
    CRunFactsStore m_facts;
    RecordingBox m_box;
    std::uint8_t m_oldType = 0, m_ispErase = 0;
};

TEST_F(ChooseImage, ByNameOrNumericCode) {
    InstallLibraries();
    Touch("zan18acr_v1.bin");
    const int code = CodeOf("ZAN-18AC-R");
    ASSERT_GT(code, 0);

    struct Case {
        const char* what;
        Reply reply;
    };
    Reply byName;
    byName.name = "ZAN-18AC-R";
    std::vector<Case> cases = {{"name", byName}};
    for (const int length : {0, 1, 20, 255}) {  // not 2..19: the next byte is a code
        Reply r;
        r.nameLength = length;
        r.code = static_cast<std::uint8_t>(code);
        cases.push_back({"code", r});
    }
    Reply skipped = byName;  // first block of 29 bytes skipped
    skipped.block1.assign(29, 0x13);
    cases.push_back({"P[2]=29", skipped});
    for (const int p2 : {0, 30, 255}) {  // block counts as absent: length at P[3]
        Reply r = byName;
        r.forcedP2 = p2;
        cases.push_back({"P[2] absent", r});
    }
    Reply second = byName;  // second block of 2..29 bytes skipped
    second.m = 29;
    second.mBytes = 29;
    cases.push_back({"M=29", second});

    for (const auto& c : cases) {
        m_imageFile = "stale.bin";
        EXPECT_EQ(Choose(c.reply.Bytes()), 0) << c.what << " " << LastMessage();
        EXPECT_EQ(m_imageFile, "zan18acr_v1.bin") << c.what;
        EXPECT_EQ(m_oldType, 1) << c.what;
        EXPECT_EQ(m_ispErase, 0) << c.what;  // the name's erase group is "never"
    }
    EXPECT_TRUE(m_box.texts.empty()) << LastMessage();
}

TEST_F(ChooseImage, VersionsAndFailureTexts) {
    InstallLibraries();
    struct Case {
        const char* what;
        Reply reply;
        std::string message;  // the one message box, or "" for none
        std::uint8_t oldType, ispErase;
    };
    Reply marker;
    marker.name = "ZAN-18AC-R";
    marker.marker = true;
    marker.versionHigh = 0x01;
    marker.versionLow = 0x02;
    Reply markerAfterM = marker;  // M of 1 or 30 is no block: the marker follows it
    markerAfterM.m = 30;
    Reply plainU;
    plainU.name = "ZAN-18AC-R-U";
    Reply eraseU = plainU;  // its erase group starts at 104
    eraseU.marker = true;
    eraseU.versionLow = 104;
    Reply hmi;
    hmi.name = "TAM-HMI-7";
    hmi.hwVersion = 0x99;
    Reply unknownCode;
    unknownCode.nameLength = 0;
    unknownCode.code = 0;
    Reply unknownName;
    unknownName.name = "ZAN-99XX-Q";
    Reply noFit;  // a known name whose rules need other versions
    noFit.name = "ZAN-22DC-T";
    noFit.hwVersion = 5;
    Reply nineteen;
    nineteen.name = "ABCDEFGHIJ-18-KLMNO";
    const std::vector<Case> cases = {
        {"marker 0x0102", marker,
         "model:ZAN-18AC-R,ver:258,hwver:3,corresponding to file: zan18acr_v2.bin,BUT this file "
         "does not exist!",
         1, 0},
        {"M=30", markerAfterM,
         "model:ZAN-18AC-R,ver:258,hwver:3,corresponding to file: zan18acr_v2.bin,BUT this file "
         "does not exist!",
         1, 0},
        {"-U", plainU,
         "model:ZAN-18AC-R-U,ver:3,hwver:3,corresponding to file: zan18acru.bin,BUT this file "
         "does not exist!",
         0, 0},
        {"-U at 104", eraseU,
         "model:ZAN-18AC-R-U,ver:104,hwver:3,corresponding to file: zan18acru.bin,BUT this file "
         "does not exist!",
         0, 1},
        {"no 18", hmi,
         "model:TAM-HMI-7,ver:153,hwver:153,corresponding to file: tamhmi7.bin,BUT this file "
         "does not exist!",
         0, 0},
        {"code 0", unknownCode, "model code:0,ver:3,hwver:3,can't find its bin file!", 0, 0},
        {"unknown name", unknownName, "model:ZAN-99XX-Q,ver:3,hwver:3,can't find its bin file!", 0,
         0},
        {"no rule fits", noFit, "model:ZAN-22DC-T,ver:5,hwver:5,can't find its bin file!", 0, 0},
        {"19 characters", nineteen,
         "model:ABCDEFGHIJ-18-KLMNO,ver:3,hwver:3,can't find its bin file!", 1, 0},
    };
    for (const auto& c : cases) {
        m_box.texts.clear();
        m_imageFile = "stale.bin";
        EXPECT_EQ(Choose(c.reply.Bytes()), -1) << c.what;
        EXPECT_EQ(m_imageFile, "") << c.what;
        ASSERT_EQ(m_box.texts.size(), 1u) << c.what;
        EXPECT_EQ(m_box.texts[0], c.message) << c.what;
        EXPECT_EQ(m_box.captions[0], "ERR");
        EXPECT_EQ(m_box.icons[0], platform::MessageIcon::Error);
        EXPECT_EQ(m_oldType, c.oldType) << c.what;
        EXPECT_EQ(m_ispErase, c.ispErase) << c.what;
        // Without the marker the version shown is the hardware version's stand-in.
        EXPECT_EQ(m_facts.Get().firmwareVersionReported, c.reply.marker) << c.what;
    }
}

TEST_F(ChooseImage, MissingOrEmptyLibrariesGiveDefaultResults) {
    Reply byName;
    byName.name = "ZAN-22AC-R";  // would want the erase step at 154
    byName.marker = true;
    byName.versionLow = 154;
    Reply byCode;
    byCode.nameLength = 0;
    byCode.code = static_cast<std::uint8_t>(CodeOf("ZAN-18AC-R"));
    for (const bool emptyLibraries : {false, true}) {
        if (emptyLibraries) {
            fs::copy_file(FU_NO_EXPORTS_LIBRARY, m_scratch.Path() + "libCodeBook.so");
            fs::copy_file(FU_NO_EXPORTS_LIBRARY, m_scratch.Path() + "libZANUpdate.so");
        }
        m_box.texts.clear();
        EXPECT_EQ(Choose(byName.Bytes()), -1);
        EXPECT_EQ(m_ispErase, 0);
        EXPECT_EQ(Choose(byCode.Bytes()), -1);
        EXPECT_EQ(m_oldType, 0);  // no name, so no "18"
        EXPECT_EQ(m_box.texts, (std::vector<std::string>{
                                   "model:ZAN-22AC-R,ver:154,hwver:3,can't find its bin file!",
                                   "model code:" + std::to_string(byCode.code) +
                                       ",ver:3,hwver:3,can't find its bin file!"}));

        const std::string folder = m_scratch.Path();
        char name[260] = {};
        EXPECT_EQ(selection::LookupModelName(folder, byCode.code, name), 0);
        EXPECT_EQ(name[0], '\0');
        char file[260] = {};
        EXPECT_EQ(selection::QueryImageFileName(folder, "ZAN-18AC-R", 3, 3, file), -1);
        EXPECT_FALSE(selection::QueryIspErase(folder, "ZAN-22AC-R", 154, 3));
    }
}

TEST_F(ChooseImage, FixedImageAndHandOverSkipTheReply) {
    m_app.m_hasBinfile = 1;
    m_app.m_binfile = "fixed.bin";
    m_app.m_old18 = 1;
    Touch("fixed.bin");
    std::uint8_t oldType = 0, ispErase = 1;
    EXPECT_EQ(ChooseRaw(nullptr, 0, &oldType, &ispErase), 0);
    EXPECT_EQ(m_imageFile, "fixed.bin");
    EXPECT_EQ(oldType, 1);
    EXPECT_EQ(ispErase, 0);
    EXPECT_TRUE(m_box.texts.empty());

    m_app.m_binfile = "missing.bin";
    m_app.m_old18 = 0;
    ispErase = 1;
    EXPECT_EQ(ChooseRaw(nullptr, 0, &oldType, &ispErase), -1);
    EXPECT_EQ(m_imageFile, "");
    EXPECT_EQ(oldType, 0);
    EXPECT_EQ(ispErase, 0);
    EXPECT_EQ(m_box.texts, std::vector<std::string>{"can't find bin file!"});

    // A hand-over in force keeps the handed-over name, even an empty one, and
    // leaves the outputs as the caller set them.
    m_box.texts.clear();
    m_app.m_bHandover = 1;
    for (const std::string handed : {"handed.bin", ""}) {
        m_imageFile = handed;
        oldType = 7;
        ispErase = 7;
        EXPECT_EQ(ChooseRaw(nullptr, 0, &oldType, &ispErase), 0);
        EXPECT_EQ(m_imageFile, handed);
        EXPECT_EQ(oldType, 7);
        EXPECT_EQ(ispErase, 7);
    }
    EXPECT_TRUE(m_box.texts.empty());
}

TEST_F(ChooseImage, ShortLongAndMissingReplies) {
    InstallLibraries();
    Touch("zan18acr_v1.bin");
    std::uint8_t oldType = 0, ispErase = 0;
    const std::uint8_t one = 0x01;
    // No reply at all: -1 without a message.
    EXPECT_EQ(ChooseRaw(nullptr, 10, &oldType, &ispErase), -1);
    EXPECT_EQ(ChooseRaw(&one, 0, &oldType, &ispErase), -1);
    EXPECT_EQ(ChooseRaw(&one, -5, &oldType, &ispErase), -1);
    EXPECT_TRUE(m_box.texts.empty());
    // A reply of one byte reads as zeros after it.
    EXPECT_EQ(ChooseRaw(&one, 1, &oldType, &ispErase), -1);
    EXPECT_EQ(LastMessage(), "model code:0,ver:0,hwver:0,can't find its bin file!");

    // Replies longer than the 260-byte work buffer: the head is read as
    // usual, the rest is never touched (the sanitizer builds check that).
    Reply byName;
    byName.name = "ZAN-18AC-R";
    for (const std::size_t length : {262u, 263u, 300u, 4096u}) {
        auto bytes = byName.Bytes();
        bytes.resize(length, 0xEE);
        EXPECT_EQ(Choose(bytes), 0) << length;
        EXPECT_EQ(m_imageFile, "zan18acr_v1.bin");
    }
    // Without a place for the message the failure is only the result.
    m_box.texts.clear();
    EXPECT_EQ(ChooseWith(&one, 1, &oldType, &ispErase, nullptr), -1);
    EXPECT_TRUE(m_box.texts.empty());
    // Null outputs are not written.
    const auto bytes = byName.Bytes();
    EXPECT_EQ(ChooseRaw(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr), 0);
}

TEST_F(ChooseImage, CommDataKeepsTheLastExchange) {
    const auto read = [this] {
        std::ifstream in(m_scratch.Path() + "commdata.dat", std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>());
    };
    const std::vector<std::uint8_t> request = {0x01, 0x40, 0x12, 0x34};
    std::vector<std::uint8_t> reply(300);
    for (std::size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<std::uint8_t>(i + 1);

    m_app.SaveCommData(request.data(), 4, reply.data(), 20);
    auto data = read();
    ASSERT_EQ(data.size(), 528u);
    std::vector<std::uint8_t> expected(528, 0);
    expected[0] = 4;
    expected[4] = 20;
    std::copy(request.begin(), request.end(), expected.begin() + 8);
    std::copy(reply.begin(), reply.begin() + 20, expected.begin() + 268);
    EXPECT_EQ(data, expected);

    // A longer reply keeps its first 260 bytes, and says so in its length.
    m_app.SaveCommData(request.data(), 4, reply.data(), 300);
    data = read();
    ASSERT_EQ(data.size(), 528u);
    EXPECT_EQ(data[4] | (data[5] << 8), 260);
    EXPECT_TRUE(std::equal(reply.begin(), reply.begin() + 260, data.begin() + 268));

    // Null data or negative lengths store empty fields.
    m_app.SaveCommData(nullptr, 4, reply.data(), -3);
    EXPECT_EQ(read(), std::vector<std::uint8_t>(528, 0));

    // A link in the file's place is not written through.
    const std::string victim = m_scratch.Path() + "victim.txt";
    ASSERT_TRUE(testsupport::WriteFile(victim, "keep me\n"));
    fs::remove(m_scratch.Path() + "commdata.dat");
    fs::create_symlink(victim, m_scratch.Path() + "commdata.dat");
    m_app.SaveCommData(request.data(), 4, reply.data(), 20);
    EXPECT_EQ(testsupport::ReadFile(victim), "keep me\n");

    // A folder that cannot be written is skipped without a word.
    m_app.m_strFolder = m_scratch.Path() + "no-such-folder/";
    m_app.SaveCommData(request.data(), 4, reply.data(), 20);
    EXPECT_FALSE(fs::exists(m_scratch.Path() + "no-such-folder"));
    EXPECT_TRUE(m_box.texts.empty());
}

}  // namespace
