#pragma once
// A run's course on the worker's thread, with the lock held: the run state,
// the chip's model and the image, and what the link worker asks of the run.
// When a queue runs dry the next phase begins (an update's programming, an
// operation's steps, or the judgement of what they read); a step given up
// restarts the run or fails it; the replies' decisions are taken (the image
// chosen by model, the CPU identified and the image loaded, a question's
// answer kept). It never calls the worker: what the worker does next it
// returns. The session owns it and reads its state on the front end's
// thread.
#include <cstdint>
#include <string>

#include "app/LinkWorkerHost.h"
#include "app/ProgrammingRun.h"
#include "app/RamFlasherRun.h"
#include "app/ReadOnlyRun.h"
#include "app/RunCourseReports.h"
#include "app/SessionState.h"
#include "app/StopDecision.h"
#include "app/UpdateApp.h"
#include "image/FirmwareImage.h"
#include "link/ExchangeLog.h"
#include "link/OrderObj.h"
#include "platform/Clock.h"
#include "protocol/ReplyDispatcher.h"

// The session's parts a run's course works on.
struct RunCourseParts {
    COrderQueue& queue;
    CExchangeLog& exchangeLog;
    CReplyDispatcher& dispatcher;
    const SessionLink& link;
};

class RunCourse : public ILinkWorkerHost, public IReplyDecisions {
  public:
    RunCourse(const CUpdateApp& app, IRunCourseReports& reports, const platform::IClock& clock,
              const RunCourseParts& parts);

    RunState& Run() { return m_run; }
    const RunState& Run() const { return m_run; }
    ChipModel& Chip() { return m_chip; }
    CFirmwareImage& Image() { return m_image; }
    const ProgramCounts& Counts() const { return m_programming.Counts(); }

    // What the worker is given of the run's request.
    LinkWorkerSettings WorkerSettings() const;
    // A new run: nothing compared or read yet, no flashing program's
    // programming under way (a stopped run's is dropped).
    void NewRun() {
        m_readOnly.Reset();
        m_ramFlasher.reset();
    }
    // Read and detect need no image; verify-only chooses one as the update does.
    bool OperationNeedsImage() const;
    // The run's image is chosen by the PLC's model (no fixed or handed-over
    // image): the model is read, and the image chosen, before the stop frame.
    bool ImageChosenByModel() const;
    // The run's phase, reported when it changed (nothing once the run has
    // ended).
    void NotePhase();
    // A status for the front end: progress coalesced, then reported.
    void PostStatus(int code, long value);
    void Trace(const char* text) override { m_app.Trace(text); }
    void EmptyQueues();    // queue and exchange log
    void EmptyRunLists();  // queue, exchange log, image lists, resend list

    // ---- Update run ----
    void ApplyModelSelection();
    // After CPU identification; false when the image could not be loaded
    // (the run's lists emptied).
    bool LoadImageForRun();
    // The entry ran dry: the programming queue built.
    NextQueue OnButtonUpdate();
    // The programming queue's work counted, once it is built; no write seen yet.
    void CountProgramWork();

    // ---- What the link worker asks ----
    void PostStepStatus(int code, long value) override;
    NextQueue QueueRanDry() override;
    void GiveUp(const COrderObj* step) override;
    void EndRunWithFailure(int reason) override;
    void TraceRawData(const std::uint8_t* data, int length) override;
    ModelReadAnswer ChooseImageForModel(const std::uint8_t* request, int requestLength,
                                        const std::uint8_t* reply, int replyLength,
                                        bool plcRunning) override;
    bool CpuIdentified(int modelIndex) override;
    int TakeQueryAnswer(const COrderObj& step, const IspQueryAnswer& answer) override;

  private:
    // A hand-over's image checked against the model in `reply`: the run goes
    // on when the model takes that image, else it ends with its message kept.
    ModelReadAnswer CheckHandoverFitsModel(const std::uint8_t* reply, int replyLength);
    // A progress status dropped: within the percent or 20 ms of the last one.
    bool Coalesced(int code, long value);
    // The entry ran dry: the operation's steps (a read-only operation) or its judgement.
    NextQueue BeginOperation(bool compareFirst);
    NextQueue FinishOperation();
    NextQueue CarryOut(const ReadOnlyStep& step);
    // The run goes on with the steps just queued.
    NextQueue RunQueuedSteps(int stepTimeoutMs);
    // A failure that carries its own text; `reason` for FAILURE_OPERATION.
    void FailWith(int failure, RunReason reason, const std::string& text);
    // An operation's success text, shown instead of the update's.
    void SucceedWith(const std::string& text);
    // Keeps a message for the front end to show when the run ends, so the
    // worker never waits on a message box.
    void KeepRunMessage(const platform::UserMessage& message);
    // A chip that answered as a bootloader named no model and no image was given.
    void FailForNoModel();
    // The image file at `path`, read as `digest`, recorded for the report
    // and checked against the request's approval: false when it is refused
    // (the run's failure text says why, ending with `consequence`).
    bool ApproveLoaded(const std::string& path, const ImageDigest& digest,
                       const std::string& consequence);
    // The programming through the flashing program in RAM (ram_flasher):
    // begun once the image passed its checks, then one request a tick.
    NextQueue BeginRamFlasher();
    NextQueue StepRamFlasher();
    // The run ends as decided between the model read and the stop frame.
    ModelReadAnswer::Next EndBeforeStop(const StopDecision& decision);
    // What the run knows once the PLC's model is read.
    ModelReading Reading(bool plcRunning) const;

    const CUpdateApp& m_app;
    IRunCourseReports& m_reports;
    const platform::IClock& m_clock;
    RunCourseParts m_parts;

    ChipModel m_chip;
    CFirmwareImage m_image;
    RunState m_run;
    ReadOnlyRun m_readOnly{m_parts.queue, m_parts.exchangeLog,
                           m_chip.layout, m_image,
                           m_run.facts,   [this](const char* text) { Trace(text); }};
    std::unique_ptr<RamFlasherRun> m_ramFlasher;
    ProgrammingRun m_programming{m_parts.queue, m_chip.layout, m_image, m_run.facts,
                                 [this](const char* text) { Trace(text); }};
};
