#pragma once
// The main dialog's controller, free of any toolkit: it maps its controls to
// the run's settings and the run's events to its controls, and talks to its
// window only through IUpdateView. The run itself (link, queue, worker,
// image, run state) is its UpdateSession. The views call the entry points
// below on the dialog's thread.
#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "app/RunOptions.h"
#include "app/UpdateApp.h"
#include "app/UpdateSession.h"
#include "app/UpdateView.h"
#include "platform/Clock.h"

class CUpdateDlg {
  public:
    CUpdateDlg(CUpdateApp& app, IUpdateView& view,
               const platform::IClock& clock = platform::SystemClock());
    ~CUpdateDlg();  // worker shutdown, port closed, lists emptied
    CUpdateDlg(const CUpdateDlg&) = delete;
    CUpdateDlg& operator=(const CUpdateDlg&) = delete;

    bool OnInitDialog();
    void OnButtonOpen();
    void OnButtonClose();
    void OnButtonStart();
    void OnButtonReset();
    void OnCheckIspCommand();
    void OnSelchangeModel();
    void OnTimer(int timerId);
    void OnExit();  // "Exit" or Escape
    // Stops a run from outside: ticks off, queue emptied, run state ended;
    // the port stays open. Returns how far the run had got.
    RunStage CancelRun() { return m_session.CancelRun(); }
    // Progress bar and percent text from a value in percent x 10000.
    void ShowProgress(long value);
    // Between runs the bar tells how the last one ended and shows no
    // percentage: empty before the first run and after a failure, full after
    // a success.
    void ShowIdleBar(int position);
    // A failed run: the Step text says so and the bar is emptied.
    void ShowRunFailed();

    // ---- Dialog controls (DialogControls.cpp) ----
    // Reads the controls into the fields; false when the Address entry was
    // rejected (its message shown; the fields from the Address on keep their
    // values).
    bool UpdateData();
    void WriteControls();  // fields -> controls
    // Opens the selected port at the chosen speed (Open, or the hand-over).
    void OpenPort();
    // A port that did not open: the system's reason shown after the product's box.
    void ExplainPortNotOpened(const LinkSettings& link);
    void ClosePort();
    int GetBaud();
    void EnableRunControls(bool enable);
    void RefreshPortEnabling();
    void RefreshResetButton();

    // ---- The run's operations, carried out by the session ----
    void ApplyModelSelection() { m_session.ApplyModelSelection(); }
    bool LoadImageForRun() { return m_session.LoadImageForRun(); }  // worker thread
    void OnButtonUpdate() { m_session.OnButtonUpdate(); }           // worker thread

    // ---- Link worker: thin members over the session's ----
    bool StartWorker() { return m_session.StartWorker(); }
    void PollLink() { m_session.PollLink(); }
    void SendNextCommand() { m_session.SendNextCommand(); }
    void TicksOff() { m_session.TicksOff(); }
    void SetWorkerThreadEnabled(bool enabled) { m_session.SetWorkerThreadEnabled(enabled); }
    bool IsWorkerAlive() const { return m_session.IsWorkerAlive(); }
    void ShutdownWorker() { m_session.ShutdownWorker(); }
    CLinkWorker& Worker() { return m_session.Worker(); }
    // How the last run ended (dialog thread); kNone until it has.
    const RunResult& LastRunResult() const { return m_session.LastRunResult(); }

    // ---- State, public so views and tests can see it ----
    CUpdateApp& m_app;
    IUpdateView& m_view;
    const platform::IClock& m_clock;

    // Fields bound to controls.
    bool m_bIspCommand = true;
    std::uint8_t m_station = 1;
    bool m_bRtsDtr = false;
    bool m_bKeepData = true;
    int m_nPort = 1;
    std::array<int, 300> m_ports{};
    // Device path used instead of the port number's device.
    std::string m_strDeviceOverride;

    std::string GetStepText() const;
    void SetStepText(const std::string& text);

  private:
    // What the run tells the dialog, shown in its controls and boxes.
    class CDialogEvents : public IRunEvents {
      public:
        explicit CDialogEvents(CUpdateDlg& dlg) : m_dlg(dlg) {}
        void OnProgress(const RunProgressUpdate& progress) override;
        void OnStep(RunStep step) override;
        void OnRunBegun(bool resetMode) override;
        void OnMessage(const platform::UserMessage& message) override;
        void OnLinkReopened(int baud) override;
        void OnFinished(const RunResult& result) override;

      private:
        CUpdateDlg& m_dlg;
    };
    CDialogEvents m_events{*this};

  public:
    // The run itself: link, queue, dispatcher, worker, image and run state.
    // The dialog uses only its functions; tests reach the run's parts through it.
    UpdateSession m_session;

  private:
    // Start and Reset: the run's request, from the configuration and the
    // controls, on the link as it was opened (DialogControls.cpp).
    RunOptions ReadControlsForRun(bool resetMode);
    // The port's state shown: the view told which port is open, and the
    // controls enabled to match.
    void ShowPortState();
    // A run's end: the bar, the box and the controls.
    void ShowRunEnd(const RunResult& result);

    mutable std::mutex m_stepLock;  // the Step text is read by other threads
    std::string m_strStep;
};
