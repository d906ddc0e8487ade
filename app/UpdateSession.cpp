// The session's life, and a run stopped from outside or carried a step on
// from the front end's thread.
#include "app/UpdateSession.h"

#include <string>

#include "link/CommunicationObj.h"
#include "protocol/UpdateStatus.h"

UpdateSession::UpdateSession(const CUpdateApp& app, IFrontEndThread& thread, IRunEvents& events,
                             const platform::IClock& clock)
    : m_app(app),
      m_events(events),
      m_clock(clock),
      m_teller(
          thread, events, [this] { return SampleLocked(); },
          [this](int code, long value) { TakeStatus(code, value); }) {
    // Until a front end starts a run, the worker works as the configuration says.
    Run().request = RunOptionsFromConfig(app);
    m_linkWorker.Configure(m_course.WorkerSettings());
}

UpdateSession::~UpdateSession() {
    ShutdownWorker();
    std::lock_guard<std::mutex> guard(Lock());
    EmptyRunLists();
    m_linkWorker.SetLink(nullptr);
    m_link.comm.reset();
}

RunStage UpdateSession::StageReachedNow() const {
    RunPoint point;
    point.attempt = Run().attempt;
    point.programming = Run().programming;
    point.entryPhase = Run().entryPhase;
    point.resetMode = Run().resetMode;
    point.station = Run().station;
    return StageReached(point, m_exchangeLog);
}

RunStage UpdateSession::CancelRun() {
    TicksOff();
    std::lock_guard<std::mutex> guard(Lock());
    const RunStage stage = Run().active ? StageReachedNow() : RunStage::kNotTouched;
    // The tick that was running when the ticks went off may have started the
    // next phase and turned them on again: off once more, under the lock.
    TicksOff();
    EmptyRunLists();
    m_linkWorker.ResetForRun();
    Run().active = false;
    Run().programming = false;
    Run().entryPhase = false;
    return stage;
}

// ---- The course's update steps, for the dialog and tests ----

bool UpdateSession::LoadImageForRun() {
    const bool loaded = m_course.LoadImageForRun();
    if (!loaded) TicksOff();
    return loaded;
}

void UpdateSession::OnButtonUpdate() {
    const NextQueue next = m_course.OnButtonUpdate();
    if (next.stepTimeoutMs > 0) m_linkWorker.SetStepTimeoutMs(next.stepTimeoutMs);
    if (next.run) StartWorker();
}
