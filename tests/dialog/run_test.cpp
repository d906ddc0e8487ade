// The update run as the dialog sees it: entry sequence choice, outcomes and
// their messages, the empty-queue rule and the image load.
#include <filesystem>
#include <fstream>

#include "protocol/UpdateStatus.h"
#include "support/MinisignTool.h"
#include "tests/dialog/DialogFixture.h"

namespace {

class RunTest : public DialogTest {
  protected:
    // Ticks every 10 ms of fake time, the dialog's thread keeping up, until
    // `done` holds.
    template <typename Done>
    bool DriveUntil(Done done, int maxTicks = 20000) {
        for (int i = 0; i < maxTicks; ++i) {
            clock.Advance(10);
            dlg->PollLink();
            pty.ReadAll();
            view.Deliver();
            if (done()) return true;
        }
        return false;
    }
    bool RunEnded() const { return dlg->LastRunResult().Ended(); }
};

TEST_F(RunTest, FailureOutcomesShowTheirMessages) {
    struct Case {
        bool resetMode;
        long reason;
        const char* message;  // its beginning; null: none
        RunReason result;     // what a front end acts on
    } cases[] = {
        {false, FAILURE_GENERAL, "Update Failed!", RunReason::kNoAnswer},
        {true, FAILURE_GENERAL, "Update Failed!", RunReason::kNoAnswer},
        {false, FAILURE_SOURCE_LOST, "Source file lost!", RunReason::kNoImage},
        {true, FAILURE_SOURCE_LOST, nullptr, RunReason::kNoImage},
        {false, FAILURE_CRP_REFUSED, "Update refused:", RunReason::kCrpRefused},
        {false, FAILURE_NO_MODEL, "The PLC is in its bootloader", RunReason::kNoModel},
        {false, 3, nullptr, RunReason::kNoAnswer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        InitOpen();
        if (c.resetMode)
            dlg->OnButtonReset();
        else
            dlg->OnButtonStart();
        EXPECT_FALSE(view.enabled[IDC_START]);
        Status(STATUS_PROGRESS, 1000000);
        view.Reset();
        Status(STATUS_FAILED, c.reason);
        // With or without a message, the window shows the failure.
        EXPECT_EQ(view.texts[IDC_STEP], "Failed");
        EXPECT_EQ(view.progress, 0);
        EXPECT_EQ(view.texts[IDC_PERCENT], "");
        EXPECT_FALSE(dlg->Worker().TicksEnabled());
        EXPECT_TRUE(dlg->m_session.Queue().empty());
        EXPECT_FALSE(dlg->m_session.Run().entryPhase);
        EXPECT_TRUE(view.enabled[IDC_START]);
        EXPECT_TRUE(view.enabled[IDC_EXIT]);
        auto messages = view.Messages();
        EXPECT_EQ(dlg->LastRunResult().reason, c.result);
        if (c.message) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].text.rfind(c.message, 0), 0u) << messages[0].text;
            EXPECT_EQ(dlg->LastRunResult().message, messages[0].text);
            EXPECT_EQ(messages[0].caption, "ERR");
            EXPECT_EQ(messages[0].icon, platform::MessageIcon::Error);
        } else {
            EXPECT_TRUE(messages.empty());
        }
        dlg.reset();
        view.Reset();
    }
}

// A PLC left in its bootloader by a failed run names no model: the advice
// names the image its model chose in the run before, never "NAME".
TEST_F(RunTest, NoModelAdviceNamesTheImageChosenBefore) {
    const struct {
        const char* chosenBefore;
        const char* advice;
    } cases[] = {
        {"", "binfile=NAME in system_config.ini, or flashupdate-cli --image NAME."},
        {"ZAN-18AC-R_V31.bin",
         "binfile=ZAN-18AC-R_V31.bin in system_config.ini, or flashupdate-cli --image "
         "ZAN-18AC-R_V31.bin. (ZAN-18AC-R_V31.bin was chosen for its model before.)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosenBefore);
        InitOpen();
        dlg->m_session.Run().modelImage =
            c.chosenBefore;  // as the earlier run's model reply left it
        dlg->OnButtonStart();
        view.Reset();
        Status(STATUS_FAILED, FAILURE_NO_MODEL);
        ASSERT_EQ(view.Messages().size(), 1u);
        EXPECT_NE(view.Messages()[0].text.find(c.advice), std::string::npos)
            << view.Messages()[0].text;
        dlg.reset();
        view.Reset();
    }
}

TEST_F(RunTest, SuccessInHandoverQuitsThroughTheTimer) {
    app.m_bHandover = 1;
    InitOpen();
    dlg->OnButtonStart();
    view.Reset();
    Status(STATUS_SUCCEEDED, 0);
    auto messages = view.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Update Succeed,plase reset the power for PLC!");
    EXPECT_EQ(messages[0].caption, "OK");
    EXPECT_EQ(messages[0].icon, platform::MessageIcon::None);
    EXPECT_TRUE(dlg->m_session.AnyRunSucceeded());
    EXPECT_TRUE(view.enabled[IDC_START]);
    ASSERT_EQ(view.timers.count(TIMER_AUTO_QUIT), 1u);
    dlg->OnTimer(TIMER_AUTO_QUIT);
    EXPECT_EQ(view.endResult, 1);
    EXPECT_EQ(view.timers.count(TIMER_AUTO_QUIT), 0u);
}

TEST_F(RunTest, ProgressAndStepTexts) {
    Init();
    Status(STATUS_PROGRESS, 456789);
    EXPECT_EQ(view.progress, 45);
    EXPECT_EQ(view.texts[IDC_PERCENT], "45.68 %");
    // The wait starts its own countdown: the entry steps' progress is not
    // left beside "Isp Wait......".
    Status(STATUS_STEP_WAIT, 1);
    EXPECT_EQ(view.texts[IDC_STEP], "Isp Wait......");
    EXPECT_EQ(view.progress, 0);
    EXPECT_EQ(view.texts[IDC_PERCENT], "0.00 %");
    Status(STATUS_PROGRESS, 456789);
    Status(STATUS_STEP_WAIT, 0);
    EXPECT_EQ(view.texts[IDC_STEP], "Synchronize");
    Status(STATUS_STEP_UPDATE, 0);
    EXPECT_EQ(view.texts[IDC_STEP], "Update......");
    Status(STATUS_PROGRESS, 1000000);
    EXPECT_EQ(view.progress, 100);
    EXPECT_EQ(view.texts[IDC_PERCENT], "100.00 %");
}

// Between runs the bar shows how the last one ended, never a percentage; a
// run's start clears what the last one left.
TEST_F(RunTest, BarAndStepBetweenRuns) {
    InitOpen();
    EXPECT_EQ(view.progress, 0);
    EXPECT_EQ(view.texts[IDC_PERCENT], "");

    dlg->OnButtonStart();
    EXPECT_EQ(view.texts[IDC_PERCENT], "0.00 %");
    Status(STATUS_STEP_UPDATE, 0);
    Status(STATUS_PROGRESS, 1000000);
    Status(STATUS_SUCCEEDED, 0);
    EXPECT_EQ(view.progress, 100);
    EXPECT_EQ(view.texts[IDC_PERCENT], "");
    EXPECT_EQ(view.texts[IDC_STEP], "Succeed");  // the run's end, not its last stage

    dlg->OnButtonStart();
    EXPECT_EQ(view.progress, 0);
    EXPECT_EQ(view.texts[IDC_STEP], "Synchronize");
    Status(STATUS_PROGRESS, 456789);
    Status(STATUS_FAILED, FAILURE_GENERAL);
    EXPECT_EQ(view.texts[IDC_STEP], "Failed");
    EXPECT_EQ(view.progress, 0);

    // A reading of the controls keeps the failure on show.
    dlg->OnButtonClose();
    EXPECT_EQ(view.texts[IDC_STEP], "Failed");
    dlg->OnButtonOpen();
    dlg->OnButtonReset();
    EXPECT_EQ(view.texts[IDC_STEP], "Reset");
    EXPECT_EQ(view.texts[IDC_PERCENT], "0.00 %");
}

TEST_F(RunTest, SwitchBaudReopensAtTheConfiguredSpeedDuringAPause) {
    app.m_bpsGoto = 115200;
    app.m_modifyBps = 1;
    InitOpen();
    EXPECT_EQ(pty.SlaveSpeed(), static_cast<speed_t>(B9600));
    view.Reset();
    dlg->Worker().SetPauseMode(true);
    Status(STATUS_SWITCH_BAUD, 1);
    EXPECT_TRUE(dlg->m_session.Link().open);
    EXPECT_EQ(pty.SlaveSpeed(), static_cast<speed_t>(B115200));
    EXPECT_EQ(view.GetListItemText(IDC_BPS, view.selection[IDC_BPS]), "115200");
    EXPECT_TRUE(view.Messages().empty());
    // Not during a pause: nothing happens.
    dlg->Worker().SetPauseMode(false);
    view.selection[IDC_BPS] = 0;
    Status(STATUS_SWITCH_BAUD, 1);
    EXPECT_EQ(pty.SlaveSpeed(), static_cast<speed_t>(B115200));
}

// A hand-over opens the link at its own speed whatever the speed list shows:
// the switch compares with the speed the link runs at.
TEST_F(RunTest, SwitchBaudAfterAHandoverOpenedAtAnotherSpeed) {
    app.m_bpsGoto = 115200;
    app.m_bps = 115200;  // the list shows 115200
    app.m_bHandover = 1;
    app.m_nHandoverBaud = 9600;
    InitOpen();
    EXPECT_EQ(pty.SlaveSpeed(), static_cast<speed_t>(B9600));
    dlg->Worker().SetPauseMode(true);
    Status(STATUS_SWITCH_BAUD, 1);
    EXPECT_TRUE(dlg->m_session.Link().open);
    EXPECT_EQ(pty.SlaveSpeed(), static_cast<speed_t>(B115200));
}

TEST_F(RunTest, PreambleFailureAsksForPowerCycleOnceThenFails) {
    InitOpen();
    dlg->OnButtonStart();
    ASSERT_FALSE(dlg->m_session.Queue().empty());
    EXPECT_EQ(dlg->m_session.Queue().front()->m_kind, StepKind::kSyncProbe);
    view.Reset();

    // The restart asks for the power cycle.
    ASSERT_TRUE(DriveUntil([this] { return !view.Messages().empty(); }));
    EXPECT_EQ(CountMessages("Please power off PLC first,and then power on again!"), 1);
    EXPECT_EQ(view.Messages()[0].caption, platform::kApplicationTitle);
    EXPECT_EQ(dlg->m_session.Run().attempt, 1);
    ASSERT_EQ(dlg->m_session.Queue().size(), 8u);  // the repeat sequence
    EXPECT_EQ(dlg->m_session.Queue().front()->m_kind, StepKind::kSyncProbeInBootloader);

    ASSERT_TRUE(DriveUntil([this] { return RunEnded(); }));
    EXPECT_FALSE(dlg->LastRunResult().Succeeded());
    EXPECT_EQ(CountMessages("Please power off PLC first,and then power on again!"), 1);
    EXPECT_EQ(CountMessages("Update Failed!"), 1);

    // Start again: the first-attempt sequence, no power-cycle request.
    view.Reset();
    dlg->OnButtonStart();
    EXPECT_EQ(dlg->m_session.Run().attempt, 0);
    EXPECT_EQ(dlg->m_session.Queue().front()->m_kind, StepKind::kSyncProbe);
    EXPECT_TRUE(view.Messages().empty());
}

TEST_F(RunTest, EmptyQueueEndsTheEntryPhaseOrTheRun) {
    InitOpen();
    dlg->OnButtonStart();
    {
        std::lock_guard<std::mutex> guard(dlg->m_session.Lock());
        dlg->m_session.Queue().clear();
        LoadTinyImage();
    }
    view.Reset();
    // Entry queue dry: the programming queue is built and the worker goes on.
    dlg->SendNextCommand();
    EXPECT_FALSE(dlg->m_session.Run().entryPhase);
    EXPECT_TRUE(dlg->Worker().TicksEnabled());
    ASSERT_FALSE(dlg->m_session.Queue().empty());
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(dlg->m_session.Queue().front()->m_send.data())),
        "P 0 29\r");  // model index 9: the 512 KB layout
    EXPECT_EQ(dlg->Worker().StepTimeoutMs(), 1000);

    // Every programming step answered before the window got round to the
    // worker's messages: its Step text still reads "Synchronize", as the run
    // began (a 12 KB update of an LPC2364 takes the worker about 25 ms, less
    // than a busy machine may keep the window's thread waiting). The run
    // ends with its success all the same.
    EXPECT_EQ(dlg->GetStepText(), "Synchronize");
    dlg->m_session.Queue().clear();
    dlg->SendNextCommand();
    EXPECT_FALSE(dlg->Worker().TicksEnabled());
    view.Deliver();
    EXPECT_TRUE(dlg->LastRunResult().Succeeded());
    EXPECT_EQ(CountMessages("Update Succeed,plase reset the power for PLC!"), 1);
    // A port reopened after the run does not report that success again.
    dlg->OnButtonClose();
    dlg->OnButtonOpen();
    EXPECT_TRUE(dlg->Worker().TicksEnabled());
    EXPECT_FALSE(DriveUntil(
        [this] { return CountMessages("Update Succeed,plase reset the power for PLC!") > 1; },
        400));
}

TEST_F(RunTest, ResetRunSucceedsWhenItsQueueRunsDry) {
    InitOpen();
    dlg->OnButtonReset();
    EXPECT_EQ(view.texts[IDC_STEP], "Reset");
    dlg->m_session.Queue().clear();
    view.Deliver();
    dlg->SendNextCommand();
    view.Deliver();
    EXPECT_TRUE(dlg->LastRunResult().Succeeded());
}

TEST_F(RunTest, ImageThatCannotBeLoadedEmptiesTheRun) {
    InitOpen();
    dlg->OnButtonStart();
    view.Reset();
    dlg->m_session.Run().imageFile = "missing.img";
    EXPECT_FALSE(dlg->LoadImageForRun());
    EXPECT_EQ(view.Pending(), 1u);  // the Step stage, told when the dialog gets round to it
    view.Deliver();
    EXPECT_EQ(view.texts[IDC_STEP], "Update......");
    EXPECT_TRUE(dlg->m_session.Queue().empty());
    EXPECT_FALSE(dlg->Worker().TicksEnabled());
    // The worker only keeps the loader's message: no box it would wait on.
    EXPECT_TRUE(view.Messages().empty());
    // The run's end shows it on the dialog's thread, before the outcome's own.
    Status(STATUS_FAILED, FAILURE_SOURCE_LOST);
    const auto messages = view.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, "The file name is empty!");  // no such file in the folder
    EXPECT_EQ(messages[0].caption, platform::kApplicationTitle);
    EXPECT_EQ(messages[1].text, "Source file lost!");
    // The next run starts without the old run's messages.
    view.Reset();
    dlg->OnButtonStart();
    Status(STATUS_FAILED, FAILURE_GENERAL);
    ASSERT_EQ(view.Messages().size(), 1u);
    EXPECT_EQ(view.Messages()[0].text, "Update Failed!");
}

TEST_F(RunTest, FixedImageIsCheckedBeforeAnythingIsSent) {
    app.m_old18 = 1;
    app.m_hasBinfile = 1;
    app.m_binfile = "fixed.img";
    app.m_strImageFile = "other.img";
    InitOpen();
    struct Case {
        const char* content;  // nullptr: no file
        const char* message;  // start of the one message; nullptr: none, the run starts
    };
    const Case cases[] = {
        {nullptr, "The file: fixed.img does not exist!"},
        {"x", "file corruption"},
        {"", nullptr},  // a real image, written below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message ? c.message : "valid image");
        std::filesystem::remove(folder + "fixed.img");
        if (c.content != nullptr && *c.content != '\0')
            std::ofstream(folder + "fixed.img") << c.content;
        if (c.content != nullptr && *c.content == '\0') {
            LoadTinyImage();
            std::filesystem::copy_file(folder + "tiny.img", folder + "fixed.img");
        }
        view.Reset();
        dlg->OnButtonStart();
        if (c.message != nullptr) {
            ASSERT_EQ(view.Messages().size(), 1u);
            EXPECT_NE(view.Messages()[0].text.find(c.message), std::string::npos)
                << view.Messages()[0].text;
            EXPECT_EQ(view.Messages()[0].caption, "ERR");
            EXPECT_EQ(view.texts[IDC_STEP], "Failed");
            EXPECT_TRUE(dlg->m_session.Queue().empty());  // nothing is sent to the PLC
        } else {
            EXPECT_TRUE(view.Messages().empty());
            EXPECT_EQ(dlg->m_session.Run().imageFile, "fixed.img");
            EXPECT_EQ(dlg->m_session.Queue().size(), 8u);  // the plain sequence
            EXPECT_EQ(dlg->m_session.Queue().front()->m_kind, StepKind::kSyncProbeInBootloader);
        }
    }
}

// With require_signature=yes (system_config.ini, read at start-up) the
// window's Start refuses an image that is not signed by a trusted key with a
// box that says why, before anything is sent; a signed one starts the run.
TEST_F(RunTest, StartRefusesAnImageThePlantDidNotSign) {
    const testsupport::MinisignKeyPair key = testsupport::MakeMinisignKey(folder, "plant");
    ASSERT_FALSE(key.publicKey.empty()) << "minisign -G failed";
    std::ofstream(folder + "system_config.ini")
        << "[config]\r\nbinfile=fixed.img\r\nold18=yes\r\nrequire_signature=yes\r\n"
        << "trusted_keys=" << key.publicKey << "\r\n";
    app.LoadSystemConfig("Open");
    InitOpen();
    LoadTinyImage();
    std::filesystem::copy_file(folder + "tiny.img", folder + "fixed.img");
    const struct {
        const char* signature;  // the .minisig beside it; nullptr: none, "": minisign's
        const char* message;    // start of the box; nullptr: the run starts
    } cases[] = {
        {nullptr, "Image refused: fixed.img is not signed: there is no fixed.img.minisig"},
        {"untrusted comment: x\n", "Image refused: fixed.img.minisig is not a minisign signature"},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message ? c.message : "signed");
        std::filesystem::remove(folder + "fixed.img.minisig");
        if (c.signature != nullptr && *c.signature != '\0')
            std::ofstream(folder + "fixed.img.minisig") << c.signature;
        if (c.signature != nullptr && *c.signature == '\0') {
            ASSERT_TRUE(testsupport::MinisignSign(key, folder + "fixed.img"));
        }
        view.Reset();
        dlg->OnButtonStart();
        if (c.message != nullptr) {
            ASSERT_EQ(view.Messages().size(), 1u);
            EXPECT_EQ(view.Messages()[0].text.rfind(c.message, 0), 0u) << view.Messages()[0].text;
            EXPECT_NE(view.Messages()[0].text.find("Nothing was sent to the PLC."),
                      std::string::npos);
            EXPECT_EQ(view.Messages()[0].caption, "ERR");
            EXPECT_EQ(view.texts[IDC_STEP], "Failed");
            EXPECT_TRUE(dlg->m_session.Queue().empty());
        } else {
            EXPECT_TRUE(view.Messages().empty()) << view.Messages()[0].text;
            EXPECT_EQ(dlg->m_session.Run().facts.Get().imageSigner, key.id);
            EXPECT_FALSE(dlg->m_session.Queue().empty());
        }
    }
}

}  // namespace
