#pragma once
// The one point of a run between the PLC's model read and its stop frame.
// A run whose image is chosen by the PLC's model asks the running PLC for
// its model first (a PLC that tells it only once stopped is stopped first,
// as before); once the image is chosen, what must be decided from the model,
// its versions or its image before the PLC is stopped is decided here. The
// run either goes on to the stop frame or ends with the PLC still running
// its program.
#include <cstdint>
#include <string>

#include "app/RunFacts.h"
#include "app/RunOptions.h"
#include "app/RunResult.h"
#include "image/ImageDigest.h"

// What the run knows at that point.
struct ModelReading {
    RunFacts model;         // the model as the PLC told it (name or code, versions)
    std::string imageFile;  // the image chosen for it: a name in the program folder
    // Where that file is; empty for a fixed image, which was checked at Start.
    std::string imagePath;
    bool plcRunning = false;  // read before the stop frame: the PLC's program still runs
};

// What the run does next.
struct StopDecision {
    bool stop = true;  // go on: the stop frame, the bootloader, the run's operation
    // Otherwise the run ends here: how (kSucceeded when nothing is left to
    // do) and the message that ends it.
    RunReason reason = RunReason::kNone;
    std::string text;
    // The run ends with the PLC's program running as it was found.
    bool keptRunning = false;
    // The image's data end (its size from address 0), for the time left.
    std::uint64_t imageBytes = 0;
    // The image as this decision read it, for the report: its hash is of
    // the bytes the run loads.
    bool imageRead = false;
    ImageDigest imageDigest;
    std::string imageSigner;  // the trusted key that signed it; empty: none checked
};

StopDecision DecideBeforeStop(const RunOptions& request, const ModelReading& reading);
