#pragma once
// The whole update run as one progress, as the session's progress events
// carry it: the phase it is in, the share of the run's time behind it, the
// image bytes written, the rate and the time left. The command line draws its
// bar from it; the dialog's bar follows the current step instead.
//
// The share is weighted by time: the bootloader wait counts its 20 s, the
// line work its estimated time at the link's speed (programming by the bytes
// it puts on the line). What is left is estimated anew at every look; the
// share only ever grows, so an estimate that grows (a block sent again, an
// image larger than first thought) holds the bar until the run catches up.
#include <cstdint>
#include <string>

#include "link/OrderObj.h"

enum class RunPhase {
    kNone,
    kStopPlc,         // the PLC firmware's frames: stop, read model, enter ISP
    kWaitBootloader,  // the 20 s pause while the PLC restarts into its bootloader
    kSynchronize,     // autobaud, crystal, unlock, part identification
    kErase,
    kProgram,
    kProgramVerify,  // writes, each copy compared with its RAM
    kVerify,         // compares only, or the read-back of --verify-only
    kReset,          // the reset run
    kRead,           // --read
    kBlankCheck,     // --blank-check
    kDetect,         // --detect: the chip's answers, and the restart
};

// "wait for bootloader": what the user reads.
const char* RunPhaseName(RunPhase phase);
// "wait-for-bootloader": one word, for machine-readable lines.
const char* RunPhaseKey(RunPhase phase);
// kNone for a key it does not know.
RunPhase RunPhaseFromKey(const std::string& key);

// One look at the run (UpdateSession::SampleRunProgress).
struct RunProgressSample {
    bool active = false;  // a run is under way
    RunPhase phase = RunPhase::kNone;
    double waitLeftMs = 0;         // bootloader wait still ahead: clock time, known
    double linkLeftMs = 0;         // line work still ahead: an estimate
    std::uint64_t bytesTotal = 0;  // image bytes to write; 0 while not known
    std::uint64_t bytesLeft = 0;   // of them, not yet written
};

// Estimated time of the line work of one step at `charsPerMs` (the link's
// speed), the bootloader's own flash time included; 0 for a pause step.
double EstimateStepMs(const COrderObj& step, double charsPerMs);
// The bytes a copy step ("C flash ram count") writes into the flash; 0 for
// any other step.
int CopyBytes(const COrderObj& step);
// Estimated time of programming `bytes` from flash address 0 into a flash of
// sectors 0..`lastSector`, before the queue for it is built.
double EstimateProgramMs(std::uint64_t bytes, int lastSector, double charsPerMs, bool verify);
// Characters a millisecond at `baud` (8N1: ten bits a character).
inline double CharsPerMs(int baud) { return baud > 0 ? baud / 10000.0 : 0.96; }

struct RunProgressView {
    enum class State { kRunning, kDone, kFailed, kStopped };
    State state = State::kRunning;
    RunPhase phase = RunPhase::kNone;
    double fraction = 0;  // 0..1 of the whole run; never decreases
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;  // 0: not known
    double bytesPerSecond = 0;     // while writing; 0: not known yet
    double secondsLeft = -1;       // < 0: not known
    double seconds = 0;            // since the run began
};

class CRunProgress {
  public:
    // A look at the run at `nowMs` (any steady clock). Inactive samples and
    // samples after Finish change nothing.
    void Update(const RunProgressSample& sample, double nowMs);
    // The run ended: done fills the bar; failed and stopped keep it where it
    // was, with the phase it was in.
    void Finish(RunProgressView::State state, double nowMs);
    bool Started() const { return m_bStarted; }
    const RunProgressView& View() const { return m_view; }

  private:
    // Until the run's end is known the bar stops short of full: the last
    // step done is not yet a success.
    static constexpr double kBeforeEnd = 0.99;

    RunProgressView m_view;
    bool m_bStarted = false;
    double m_startMs = 0;
    double m_fraction = 0;
    double m_lastMs = 0;
    double m_lastLeftMs = 0;
    double m_lastLinkLeftMs = 0;
    // Time-left calibration: line work the estimate said was done against
    // the time it took.
    double m_estimatedLinkDoneMs = 0;
    double m_actualLinkMs = 0;
    // The write rate counts from the first look at the writing.
    bool m_bWriting = false;
    double m_writeStartMs = 0;
    std::uint64_t m_writeStartBytes = 0;
};
