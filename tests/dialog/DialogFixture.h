#pragma once
// A dialog controller over the fake view and the fake clock, its link opened
// on a real pseudo-terminal and its worker driven tick by tick by the test.
#include <gtest/gtest.h>

#include <memory>

#include "support/Scratch.h"
#include "tests/dialog/DialogFakes.h"

class DialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app.m_strFolder = folder;
        app.m_pMessageBox = &view;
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
        EXPECT_TRUE(dlg->m_bPortOpen);
        return *dlg;
    }
    // A text step as the entry builders make them.
    static std::unique_ptr<COrderObj> Step(const char* text, const char* expect = "0") {
        auto step = std::make_unique<COrderObj>();
        step->SetSendText(text);
        step->SetExpect(expect);
        step->m_nReplyLines = 2;
        return step;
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
