#pragma once
// A dialog controller over the fake view and the fake clock, its link opened
// on a real pseudo-terminal and its worker driven tick by tick by the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "image/BinDataObj.h"
#include "image/ImageArchive.h"
#include "support/Scratch.h"
#include "tests/dialog/DialogFakes.h"

class DialogTest : public ::testing::Test {
  protected:
    // The program folder holds the model libraries, as an installed one does.
    void SetUp() override {
        app.m_strFolder = folder;
        for (const char* library : {"libCodeBook.so", "libZANUpdate.so"})
            std::filesystem::copy_file(std::string(FU_BIN_DIR) + library, folder + library);
    }
    void TearDown() override { dlg.reset(); }

    // The dialog with its worker thread off: the test calls PollLink.
    CUpdateDlg& Init() {
        dlg = std::make_unique<CUpdateDlg>(app, view, clock);
        dlg->SetWorkerThreadEnabled(false);
        dlg->m_strDeviceOverride = pty.SlavePath();
        dlg->OnInitDialog();
        return *dlg;
    }
    CUpdateDlg& InitOpen() {
        Init();
        dlg->OnButtonOpen();
        EXPECT_TRUE(dlg->m_session.Link().open);
        return *dlg;
    }
    // A text step as the entry builders make them.
    static std::unique_ptr<COrderObj> Step(const char* text, const char* expect = "0",
                                           StepKind kind = StepKind::kUntyped) {
        auto step = std::make_unique<COrderObj>();
        step->m_kind = kind;
        step->SetSendText(text);
        step->SetExpect(expect);
        step->m_nReplyLines = 2;
        return step;
    }
    // The run's image as if CPU identification had loaded it: one 16-byte
    // record at flash address 0 (a run refuses an image without data).
    void LoadTinyImage() {
        std::vector<std::uint8_t> record = {0x10, 0x00, 0x00, 0x00};
        for (int i = 0; i < 16; ++i) record.push_back(static_cast<std::uint8_t>(i));
        record.push_back(0);  // checksum, not checked by the loader
        CBinDataObj element{CBinDataObj::Unfilled{}};
        ASSERT_TRUE(element.SetPayload(record.data(), static_cast<int>(record.size())));
        const auto bytes = EncodeImageArchive({&element});
        std::ofstream(folder + "tiny.img", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
        ASSERT_EQ(
            dlg->m_session.Image().LoadImage(folder + "tiny.img", dlg->m_session.Chip().layout), 1);
    }
    // A status as the worker posts it, and the dialog's thread taking what
    // the session told it.
    void Status(int code, long value) {
        dlg->m_session.PostStatus(code, value);
        view.Deliver();
    }
    int CountMessages(const std::string& text) {
        int n = 0;
        for (auto& m : view.Messages()) n += m.text == text;
        return n;
    }

    const testsupport::Scratch scratch{"program"};
    const std::string folder = scratch.Path();
    FakeClock clock;
    FakeView view;
    CUpdateApp app{clock};
    PtyPair pty;
    std::unique_ptr<CUpdateDlg> dlg;
};
