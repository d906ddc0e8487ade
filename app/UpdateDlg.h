#pragma once
// The main dialog's controller, free of any toolkit: it owns the serial link,
// the step queue, the run state and the link worker, and talks to its window
// only through IUpdateView. The views call the entry points below on the
// dialog's thread.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/LinkWorker.h"
#include "app/ModelTable.h"
#include "app/ProgressCoalescer.h"
#include "app/RunOperation.h"
#include "app/RunOptions.h"
#include "app/RunProgress.h"
#include "app/RunResult.h"
#include "app/RunStage.h"
#include "app/UpdateApp.h"
#include "app/UpdateView.h"
#include "image/FirmwareImage.h"
#include "image/SectorLayout.h"
#include "link/OrderObj.h"
#include "platform/Clock.h"
#include "protocol/ReplyDispatcher.h"

class CCommunicationObj;

class CUpdateDlg {
  public:
    CUpdateDlg(CUpdateApp& app, IUpdateView& view,
               const platform::IClock& clock = platform::SystemClock());
    ~CUpdateDlg();  // worker shutdown, port closed, lists emptied
    CUpdateDlg(const CUpdateDlg&) = delete;
    CUpdateDlg& operator=(const CUpdateDlg&) = delete;

    bool OnInitDialog();
    // A front end's choices for the next run, shown in the controls as a
    // technician would set them (after OnInitDialog): the next Start reads
    // them from there like any other setting.
    void ApplyRunOptions(const RunOptions& options);
    void OnButtonOpen();
    void OnButtonClose();
    void OnButtonStart();
    void OnButtonReset();
    void OnCheckIspCommand();
    void OnSelchangeModel();
    void OnTimer(int timerId);
    void OnUpdateStatus(int code, long value);  // WM_UPDATE_STATUS
    void OnExit();                              // "Exit" or Escape
    // Stops a run from outside (RunCancel.cpp): ticks off, queue emptied, run
    // state ended; the port stays open. Returns how far the run had got.
    RunStage CancelRun();
    // Progress bar and percent text from a value in percent x 10000.
    void ShowProgress(long value);
    // Between runs the bar tells how the last one ended and shows no
    // percentage: empty before the first run and after a failure, full after
    // a success.
    void ShowIdleBar(int position);
    // A failed run: the Step text says so and the bar is emptied.
    void ShowRunFailed();
    // One look at the whole run for the command line's progress
    // (RunProgressSample.cpp): takes the worker's lock and walks the queue.
    RunProgressSample SampleRunProgress();

    // ---- Dialog controls (DialogControls.cpp) ----
    // Reads the controls into the fields; false when the Address entry was
    // rejected (its message shown; the fields from the Address on keep their
    // values).
    bool UpdateData();
    void WriteControls();  // fields -> controls
    // Selects port number `port` in the port list, adding it when the
    // system does not list it.
    void SelectPort(int port);
    void OpenPort(int requestedBaud);
    void ClosePort();
    int GetBaud();
    void SwitchBaud(int baud);
    void EnableRunControls(bool enable);
    void RefreshPortEnabling();
    void RefreshResetButton();

    // ---- Model table and run image load (ModelTable use in UpdateRun.cpp) ----
    void ApplyModelSelection();
    bool LoadImageForRun();  // worker thread, after CPU identification

    // ---- Update run (UpdateRun.cpp) ----
    void BeginRun();
    void EnterIsp();
    // Start: the run's image (a hand-over's, the fixed one, or none yet for
    // a choice by model); a fixed image that cannot be programmed ends the
    // run before anything is sent, and false is returned.
    bool ChooseRunImage();
    void OnButtonUpdate();    // worker thread: builds the programming queue
    void CountProgramWork();  // worker thread: the queue's data bytes and loads, once built
    bool PassesBrickGuard();  // worker thread: the image's code read protection word

    // ---- The console's other operations (OperationRun.cpp) ----
    // Set before Start; an update unless a front end asks for another.
    OperationRequest m_operation;
    // Read and detect need no image; verify-only chooses one as the update does.
    bool OperationNeedsImage() const;
    void BeginOperation();   // worker: the entry ran dry; the operation's steps
    void FinishOperation();  // worker: the operation's steps ran dry
    // Worker: the answer to a question step (K, N, I, R).
    int TakeQueryAnswer(const COrderObj& step, const IspQueryAnswer& answer);
    // The report's record of the bytes an update writes (or verify-only compares).
    void RecordWrittenFlash(const std::vector<std::uint8_t>& flash);
    int TakeReadAnswer(const COrderObj& step, const IspQueryAnswer& answer);
    // Detect: queue the restart of the firmware, or say why it stays in the
    // bootloader; `vectorsRead` when the vector table could be read.
    void DecideRestart(bool vectorsRead);

    // ---- Link worker: thin members over CLinkWorker ----
    bool StartWorker() { return m_linkWorker.Start(); }
    void PollLink() { m_linkWorker.PollLink(); }  // one tick; tests drive it with a fake clock
    void SendNextCommand() { m_linkWorker.SendNextCommand(); }
    void TicksOff() { m_linkWorker.TicksOff(); }
    // The worker has nothing to do: its ticks are off (read between ticks).
    bool IsRunIdle() { return m_linkWorker.IsIdle(); }
    // How the last run ended (dialog thread); kNone until it has.
    const RunResult& LastRunResult() const { return m_runResult; }
    // Unit tests drive PollLink themselves: no thread is started then.
    void SetWorkerThreadEnabled(bool enabled) { m_linkWorker.SetThreadEnabled(enabled); }
    bool IsWorkerAlive() const { return m_linkWorker.IsAlive(); }
    void ShutdownWorker() { m_linkWorker.Shutdown(); }
    CLinkWorker& Worker() { return m_linkWorker; }

    // ---- What the reply dispatcher asks of the dialog (worker thread) ----
    void PostStatus(int code, long value);
    void EndRunWithFailure(int reason);
    int ChooseImageForModel(const std::uint8_t* request, int requestLength,
                            const std::uint8_t* reply, int replyLength, std::uint8_t* oldType,
                            std::uint8_t* ispErase);
    // Keeps a message for the dialog's thread to show when the run ends, so
    // the worker never waits on a message box.
    void KeepRunMessage(const platform::UserMessage& message);
    void SetModelIndex(int index);
    void SetStepTimeout(int milliseconds);
    void Trace(const char* text);

    // ---- State, public so views and tests can see it ----
    CUpdateApp& m_app;
    IUpdateView& m_view;
    const platform::IClock& m_clock;

    CModelTable m_modelTable;
    int m_nLastSector = 29;
    CSectorLayout m_layout;
    CFirmwareImage m_image;

    // Fields bound to controls.
    bool m_bIspCommand = true;
    std::uint8_t m_station = 1;
    bool m_bRtsDtr = false;
    bool m_bKeepData = true;
    int m_nPort = 1;
    bool m_bPortOpen = false;
    std::array<int, 300> m_ports{};
    std::unique_ptr<CCommunicationObj> m_pComm;
    // Device path used instead of the port number's device (console front end).
    std::string m_strDeviceOverride;

    std::string GetStepText() const;
    void SetStepText(const std::string& text);

    // Run state.
    std::atomic<bool> m_bEntryPhase{false};
    bool m_bResetMode = false;
    // A run is under way and has not reported its end yet.
    bool m_bRunActive = false;
    // The run's programming queue is built: its running dry is a success.
    bool m_bProgramming = false;
    // The chip answered as a bootloader, so no model was read, and no image
    // was named: the run ends before anything is erased.
    bool m_bNoModelImage = false;
    // The text of a failure that carries its own (FAILURE_IMAGE_REFUSED,
    // FAILURE_OPERATION).
    std::string m_strRunFailure;
    // The reason of a FAILURE_OPERATION, set with m_strRunFailure.
    RunReason m_operationFailure = RunReason::kNoAnswer;
    // How the last run ended; written on the dialog's thread only.
    RunResult m_runResult;
    // An operation's success text, shown instead of the update's.
    std::string m_strOperationDone;
    // Bytes an operation read: from m_nReadBase on, for m_readData.size() bytes.
    std::uint32_t m_nReadBase = 0;
    std::vector<std::uint8_t> m_readData;
    // Verify-only: the bytes an update writes, from flash address 0.
    std::vector<std::uint8_t> m_expectedFlash;
    // Blank check: the first word that is not erased (its address), if any.
    bool m_bBlankChecked = false;
    bool m_bNotBlank = false;
    std::uint32_t m_nNotBlankAddress = 0;
    std::uint32_t m_nNotBlankWord = 0;
    // Messages the worker found during the run (image choice and load), shown
    // in order before the message that ends the run.
    std::vector<platform::UserMessage> m_runMessages;
    // The station of the run's PLC frames, taken when the run begins.
    std::uint8_t m_runStation = 1;
    // For the whole-run progress: the speed the port was opened at, the
    // fixed image's size known before the run, and the data bytes and RAM
    // loads of the programming queue as it was built.
    int m_nLinkBaud = 0;
    std::uint64_t m_nExpectedImageBytes = 0;
    std::uint64_t m_nProgramBytes = 0;
    int m_nProgramWrites = 0;
    bool m_bProgramCompares = false;
    int m_nAttempt = 0;
    COrderQueue m_queue;
    CExchangeLog m_exchangeLog;
    CReplyDispatcher m_dispatcher;

    // What the link worker asks of the dialog (worker thread, lock held).
    class CWorkerHost : public ILinkWorkerHost {
      public:
        explicit CWorkerHost(CUpdateDlg& dlg) : m_dlg(dlg) {}
        CCommunicationObj* Link() override { return m_dlg.m_pComm.get(); }
        void PostStatus(int code, long value) override { m_dlg.PostStatus(code, value); }
        void QueueRanDry() override { m_dlg.OnQueueRanDry(); }
        void GiveUp(const COrderObj* step) override { m_dlg.OnStepGivenUp(step); }
        bool SwitchBaudOnPause() override { return m_dlg.m_app.m_bpsGoto > 0; }
        void TraceRawData(const std::uint8_t* data, int length) override;
        void Trace(const char* text) override { m_dlg.Trace(text); }
        int StepTimeoutMs() override { return m_dlg.m_app.m_timeout; }
        void SetStepTimeoutMs(int milliseconds) override { m_dlg.SetStepTimeout(milliseconds); }
        int RetryLimit() override { return m_dlg.m_app.m_nRetryLimit; }
        void EndRunWithFailure(int reason) override { m_dlg.EndRunWithFailure(reason); }
        int ChooseImageForModel(const std::uint8_t* request, int requestLength,
                                const std::uint8_t* reply, int replyLength, std::uint8_t* oldType,
                                std::uint8_t* ispErase) override {
            return m_dlg.ChooseImageForModel(request, requestLength, reply, replyLength, oldType,
                                             ispErase);
        }
        void SetModelIndex(int index) override { m_dlg.SetModelIndex(index); }
        void ApplyModelSelection() override { m_dlg.ApplyModelSelection(); }
        bool LoadImageForRun() override { return m_dlg.LoadImageForRun(); }
        int TakeQueryAnswer(const COrderObj& step, const IspQueryAnswer& answer) override {
            return m_dlg.TakeQueryAnswer(step, answer);
        }

      private:
        CUpdateDlg& m_dlg;
    };
    CWorkerHost m_workerHost{*this};
    CLinkWorker m_linkWorker{m_workerHost, m_clock, m_queue, m_dispatcher, m_exchangeLog};
    // The worker's lock: held by the worker for a whole tick and by the
    // dialog's thread whenever it touches the queue or the link.
    std::mutex& m_lock = m_linkWorker.Lock();

  private:
    void EmptyQueues();    // queue and exchange log
    void EmptyRunLists();  // queue, exchange log, image lists, resend list
    void HandleOutcome(int code, long value);
    void OnQueueRanDry();                       // worker: the queue is empty
    void OnStepGivenUp(const COrderObj* step);  // worker: restart or failure

    mutable std::mutex m_stepLock;  // the Step text is read by the worker
    std::string m_strStep;
    CProgressCoalescer m_progress;  // progress messages, at most one per percent or 20 ms
};
