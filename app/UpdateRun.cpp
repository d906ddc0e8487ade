// The update run: Start and Reset, the choice of the ISP entry sequence, the
// programming phase, the image load after CPU identification and the
// outcomes that end a run.
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

constexpr const char kCrpRefusedText[] =
    "Update refused: the image sets code read protection CRP3 (0x43218765 at 0x2FC), which "
    "locks this PLC's chip for good; no later update would be possible. Nothing was erased. "
    "Set allow_crp=yes in system_config.ini to write it anyway.";

constexpr const char kNoModelText[] =
    "The PLC is in its bootloader: its model cannot be read, so no image can be chosen for it. "
    "Nothing was erased. Name the image and run again: binfile=NAME in system_config.ini, or "
    "flashupdate-cli --image NAME.";

}  // namespace

#include "app/UpdateDlg.h"
#include "image/ImageCheck.h"
#include "platform/Files.h"
#include "protocol/CodeProtection.h"
#include "protocol/CpuId.h"
#include "protocol/IspEntry.h"
#include "protocol/Programming.h"
#include "protocol/UpdateStatus.h"
#include "protocol/WrittenFlash.h"

namespace {

// The typed reason of a failure posted with STATUS_FAILED.
RunReason FailureReason(long failure, RunReason operationFailure) {
    switch (failure) {
        case FAILURE_SOURCE_LOST:
            return RunReason::kNoImage;
        case FAILURE_VERIFY:
            return RunReason::kVerifyFailed;
        case FAILURE_CRP_REFUSED:
            return RunReason::kCrpRefused;
        case FAILURE_IMAGE_REFUSED:
            return RunReason::kImageRefused;
        case FAILURE_NO_MODEL:
            return RunReason::kNoModel;
        case FAILURE_OPERATION:
            return operationFailure;
        default:
            return RunReason::kNoAnswer;
    }
}

}  // namespace

void CUpdateDlg::OnButtonStart() {
    m_runResult = {};
    UpdateData();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bResetMode = false;
        m_nAttempt = 0;
    }
    RefreshResetButton();
    if (!ChooseRunImage()) return;
    BeginRun();
}

bool CUpdateDlg::ChooseRunImage() {
    m_app.m_runFacts.Clear();
    m_nExpectedImageBytes = 0;
    if (!OperationNeedsImage()) {
        m_app.m_strImageFile.clear();
        return true;
    }
    if (!m_app.m_bHandover) {
        // A fixed image stands for the whole run on every entry path, also
        // when the chip already answers as a bootloader and no model can be
        // read; an image chosen by model is chosen again from this PLC.
        m_app.m_strImageFile = m_app.m_hasBinfile ? m_app.m_binfile : std::string();
    }
    if (m_app.m_strImageFile.empty()) return true;

    const std::string path = m_app.ImageFilePath();
    std::string text;
    RunReason reason = RunReason::kNoImage;
    if (!platform::PathExists(path)) {
        text = "The file: " + m_app.m_strImageFile + " does not exist!";
    } else if (const ImageFileCheck check = CheckImageFile(path); !check.ok) {
        text = check.message;
        if (check.loaded) reason = RunReason::kImageRefused;
    } else {
        m_nExpectedImageBytes = check.endAddress;
    }
    if (text.empty()) return true;
    // Found before the PLC is stopped: it keeps running its program.
    Trace(("image not usable, nothing sent to the PLC: " + text).c_str());
    TicksOff();  // the run has ended as a failed run ends
    ShowRunFailed();
    m_runResult = {reason, text};
    m_view.ShowMessage(text, "ERR", platform::MessageIcon::Error);
    return false;
}

void CUpdateDlg::OnButtonReset() {
    m_runResult = {};
    UpdateData();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bResetMode = true;
        m_nAttempt = 0;
    }
    BeginRun();
}

void CUpdateDlg::BeginRun() {
    // The queue is rebuilt below: the worker must not act on it meanwhile.
    TicksOff();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bRunActive = true;
        m_bRunBegun = true;
        m_bProgramming = false;
        m_bNoModelImage = false;
        m_strRunFailure.clear();
        m_strOperationDone.clear();
        m_runMessages.clear();
        m_runStation = m_station;
        m_linkWorker.ResetForRun();
        m_linkWorker.SetSendAhead(m_app.m_sendAhead != 0);
        m_progress.Reset();
        m_bEntryPhase = true;
        m_app.m_timeout = 1000;
    }
    SetStepText(m_bResetMode ? "Reset" : "Synchronize");
    m_view.SetControlText(IDC_STEP, GetStepText());
    ShowProgress(0);
    EnterIsp();
    EnableRunControls(false);
}

void CUpdateDlg::EnterIsp() {
    IspEntryOptions options;
    options.station = m_runStation;
    options.ispCommand = m_bIspCommand;
    options.keepProgramData = m_bKeepData;

    bool askPowerCycle = false;
    platform::UserMessage error;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        EmptyRunLists();
        m_dispatcher.BeginIspEntry();
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        int total = -1;
        if (m_bResetMode) {
            total = BuildResetEntry(m_queue, options, error);
        } else if (m_app.m_old18) {
            total = BuildPlainEntry(m_queue, options, error);
        } else if (m_nAttempt >= 1) {
            total = BuildRepeatEntry(m_queue, options, error);
            askPowerCycle = true;
        } else {
            total = BuildFirstEntry(m_queue, options, error);
        }
        if (total >= 0) m_dispatcher.SetProgressTotal(total);
    }
    if (!error.empty()) m_view.ShowUserMessage(error);
    // The worker sends nothing until the user has power-cycled the PLC.
    if (askPowerCycle)
        m_view.ShowMessage("Please power off PLC first,and then power on again!",
                           platform::kApplicationTitle, platform::MessageIcon::Error);
    StartWorker();
}

// Runs on the worker with the lock held, before anything is erased. An
// image whose word at 0x2FC locks the chip for good is refused unless the
// configuration allows it; the other protection patterns may be a maker's
// choice and are only traced.
bool CUpdateDlg::PassesBrickGuard() {
    std::vector<std::uint8_t> sector0(static_cast<std::size_t>(m_layout.SectorSize(0)), 0xFF);
    std::uint32_t address = 0;
    const int length =
        sector0.size() > kCrpWordAddress ? m_image.GetSectorImage(sector0.data(), &address, 0) : 0;
    const CrpPattern* crp = FindCrpPattern(CrpWordOfSector0(sector0.data(), length));
    if (crp == nullptr) return true;
    char text[200];
    const bool refuse = crp->permanent && !m_app.m_bAllowCrp;
    std::snprintf(text, sizeof text, "code read protection %s (0x%08X at 0x2FC) in the image: %s%s",
                  crp->name, crp->value, crp->effect, refuse ? "; refused" : "");
    Trace(text);
    return !refuse;
}

// Runs on the worker with the lock held, when the entry queue has run dry.
void CUpdateDlg::OnButtonUpdate() {
    EmptyQueues();
    m_dispatcher.ClearResendList();
    if (m_bNoModelImage) {
        Trace("no image: the PLC answered as a bootloader, so its model was not read");
        EndRunWithFailure(FAILURE_NO_MODEL);
        return;
    }
    const std::string refusal = ImageRefusal(
        m_image, std::filesystem::path(m_app.m_strImageFile).filename().string(),
        m_layout.FlashBytes(), "the " + CpuName(m_dispatcher.PartId()), "Nothing was erased.");
    if (!refusal.empty()) {
        m_strRunFailure = refusal;
        Trace(refusal.c_str());
        EndRunWithFailure(FAILURE_IMAGE_REFUSED);
        return;
    }
    if (!PassesBrickGuard()) {
        EndRunWithFailure(FAILURE_CRP_REFUSED);
        return;
    }
    RecordWrittenFlash(WrittenFlash(m_image, m_layout));
    CProgrammingQueue builder(m_queue, m_layout);
    builder.SetVerify(m_app.m_bVerify != 0);
    builder.SetTrace([this](const char* text) { Trace(text); });
    builder.SetLargeBlocks(m_app.m_bLargeBlocks != 0);
    if (const std::uint32_t low = builder.UnverifiedLowBytes(); low > 0) {
        char text[120];
        std::snprintf(text, sizeof text,
                      "verify: flash 0x00000000-0x%08X is not compared (the boot ROM maps its "
                      "vectors there)",
                      low - 1);
        Trace(text);
    }
    builder.BuildProgrammingQueue(m_image, m_dispatcher.SkipFullErase(),
                                  [this](long value) { PostStatus(STATUS_PROGRESS, value); });
    m_app.m_timeout = 1000;
    m_dispatcher.SetProgressTotal(static_cast<int>(m_queue.size()));
    CountProgramWork();
    m_bProgramming = true;
    StartWorker();
}

void CUpdateDlg::EmptyQueues() {
    m_queue.clear();
    m_exchangeLog.clear();
}

void CUpdateDlg::EmptyRunLists() {
    EmptyQueues();
    m_image.Clear();
    m_dispatcher.ClearResendList();
}

void CUpdateDlg::ApplyModelSelection() {
    m_nLastSector = m_modelTable.LastSectorFor(m_app.m_nModelIndex, m_nLastSector);
    m_layout.SetupSectorLayout(m_nLastSector);
}

// Runs on the worker (inside the reply dispatcher) with the lock held.
bool CUpdateDlg::LoadImageForRun() {
    m_app.m_runFacts.Update([this](RunFacts& facts) {
        facts.cpuRead = true;
        facts.partId = m_dispatcher.PartId();
    });
    m_view.PostStatus(STATUS_STEP_UPDATE, 0);
    if (!OperationNeedsImage()) return true;
    if (m_app.m_strImageFile.empty() && !m_app.m_runFacts.Get().modelRead) {
        // A chip that answered as a bootloader named no model, and no image
        // was given: the run ends with its own message before any erase.
        m_bNoModelImage = true;
        return true;
    }
    bool loaded = false;
    try {
        loaded = m_image.LoadImage(m_app.GetImagePath(), m_layout) == 1;
        if (!loaded) KeepRunMessage(m_image.LoadError());
    } catch (const std::exception&) {
        KeepRunMessage({"Open file error!", "Error", platform::MessageIcon::Error});
        loaded = false;
    }
    if (loaded) return true;
    TicksOff();
    EmptyRunLists();
    return false;
}

void CUpdateDlg::HandleOutcome(int code, long value) {
    TicksOff();
    // The worker may be inside a tick, perhaps waiting for a message box that
    // this thread has to show: never block on it here; retry once it is idle.
    std::unique_lock<std::mutex> guard(m_lock, std::try_to_lock);
    if (!guard.owns_lock()) {
        m_view.PostStatus(code, value);
        return;
    }
    if (code == STATUS_RESTART) {
        guard.unlock();
        BeginRun();
        return;
    }
    m_app.m_runFacts.Update([this, code, value](RunFacts& facts) {
        facts.resends = m_dispatcher.ResendCount();
        if (m_operation.operation != RunOperation::Update || m_bResetMode) return;
        if (code == STATUS_FAILED && value == FAILURE_VERIFY)
            facts.verify = RunFacts::Verify::Failed;
        if (code == STATUS_SUCCEEDED && m_app.m_bVerify && !m_dispatcher.NotVerified())
            facts.verify = RunFacts::Verify::Passed;
    });
    const std::vector<platform::UserMessage> runMessages = std::move(m_runMessages);
    m_runMessages.clear();
    if (code == STATUS_FAILED) {
        EmptyRunLists();
        m_bRunActive = false;
        m_bEntryPhase = false;
        const bool resetMode = m_bResetMode;
        const std::string verifyFailure = m_dispatcher.VerifyFailure();
        const std::string runFailure = m_strRunFailure;
        const RunReason operationFailure = m_operationFailure;
        guard.unlock();
        for (const platform::UserMessage& message : runMessages) m_view.ShowUserMessage(message);
        ShowRunFailed();
        std::string text;
        if (value == FAILURE_GENERAL) text = "Update Failed!";
        if (value == FAILURE_SOURCE_LOST && !resetMode) text = "Source file lost!";
        if (value == FAILURE_VERIFY) text = "Update Failed! " + verifyFailure;
        if (value == FAILURE_CRP_REFUSED) text = kCrpRefusedText;
        if (value == FAILURE_IMAGE_REFUSED || value == FAILURE_OPERATION) text = runFailure;
        if (value == FAILURE_NO_MODEL) text = kNoModelText;
        m_runResult = {FailureReason(value, operationFailure), text};
        if (!text.empty()) m_view.ShowMessage(text, "ERR", platform::MessageIcon::Error);
        EnableRunControls(true);
        return;
    }
    // STATUS_SUCCEEDED
    const bool notVerified = m_app.m_bVerify && m_dispatcher.NotVerified() && !m_bResetMode &&
                             m_operation.operation == RunOperation::Update;
    const std::string operationDone = m_strOperationDone;
    guard.unlock();
    for (const platform::UserMessage& message : runMessages) m_view.ShowUserMessage(message);
    m_app.m_bUpdateSucceeded = 1;
    std::string text =
        operationDone.empty() ? "Update Succeed,plase reset the power for PLC!" : operationDone;
    // A read-protected chip refuses the compare: say so rather than a plain success.
    if (notVerified) text += " NOT VERIFIED: the chip's code read protection refused the compare.";
    ShowIdleBar(100);
    m_runResult = {RunReason::kSucceeded, text};
    m_view.ShowMessage(text, "OK", platform::MessageIcon::None);
    EnableRunControls(true);
    if (m_app.m_bHandover) m_view.StartTimer(TIMER_AUTO_QUIT, 100);
}
