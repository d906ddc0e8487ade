#pragma once
// What an update session keeps between the front end's calls and the
// worker's ticks, in named parts: the link as it was opened, the chip's
// model and flash layout, and the state of the run under way. The session
// and its run's course (on the worker, lock held) alone change them.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/ModelTable.h"
#include "app/ProgressCoalescer.h"
#include "app/RunFacts.h"
#include "app/RunOptions.h"
#include "app/RunProgress.h"
#include "app/RunResult.h"
#include "image/SectorLayout.h"
#include "platform/UserMessage.h"

class CCommunicationObj;

// The step time-out of a run's entry and of each later phase's first step, ms.
inline constexpr int kPhaseStepTimeoutMs = 1000;

// The serial or network link, as it was last opened.
struct SessionLink {
    std::unique_ptr<CCommunicationObj> comm;
    bool open = false;
    LinkSettings settings;
    int baud = 0;  // the speed it runs at (a hand-over's, or switched for the bootloader)
};

// The chip's model: the row of the model table, its last sector and the
// flash layout that follows from it.
struct ChipModel {
    CModelTable table;
    int modelIndex = 9;
    int lastSector = 29;
    CSectorLayout layout;
};

// The run under way (or the last one), from Start to its end.
struct RunState {
    RunOptions request;  // as the run was started
    // The operation under way: an update's compare-first runs as verify-only.
    OperationRequest operation;
    // The run's image: the request's, or the one chosen by the PLC's model.
    std::string imageFile;
    // What the run learned about the PLC and what it wrote (for reports).
    CRunFactsStore facts;

    std::atomic<bool> entryPhase{false};
    bool resetMode = false;
    bool active = false;  // under way and its end not reported yet
    // The run's programming queue (or an operation's steps) is built: its
    // running dry is a success.
    bool programming = false;
    // The chip answered as a bootloader, so no model was read, and no image
    // was named: the run ends before anything is erased.
    bool noModelImage = false;
    // The run ended at the model read with the PLC's program running as it
    // was found (--skip-if-version, --check-version).
    bool keptRunning = false;
    int attempt = 0;
    std::uint8_t station = 1;  // of the run's PLC frames, taken when the run begins

    // The text of a failure that carries its own (FAILURE_IMAGE_REFUSED,
    // FAILURE_OPERATION), and the reason of a FAILURE_OPERATION.
    std::string failureText;
    RunReason failureReason = RunReason::kNoAnswer;
    // The image was refused when the model chose it or when it was loaded
    // (failureText says why): the run ends as refused, not as a lost file.
    bool imageRefused = false;
    // An operation's success text, shown instead of the update's.
    std::string doneText;
    // The G command queued to start the firmware at the end; empty: none.
    std::string startCommand;
    // Messages the worker found during the run (image choice and load),
    // shown in order before the message that ends the run.
    std::vector<platform::UserMessage> messages;

    // For the whole-run progress: the fixed image's size known before the
    // run, the phase last told and whether a write was seen at the queue's
    // head since the programming queue was built.
    std::uint64_t expectedImageBytes = 0;
    RunPhase phase = RunPhase::kNone;
    bool writingSeen = false;
    CProgressCoalescer progress;  // at most one progress message per percent or 20 ms

    RunResult result;  // how the last run ended; kNone until it has
    // Session-wide: the image the last model reply chose (a later run that
    // finds the PLC in its bootloader names it), and whether a run succeeded.
    std::string modelImage;
    bool anySucceeded = false;
};
