#include "app/StopDecision.h"

#include "image/ImageApproval.h"
#include "image/ImageCheck.h"

namespace {

std::string VersionText(int version) { return "firmware version " + std::to_string(version); }

// --check-version: the running firmware's version is the answer.
StopDecision VersionAnswer(int wanted, const ModelReading& reading) {
    StopDecision decision;
    decision.stop = false;
    decision.keptRunning = true;
    const int running = reading.model.firmwareVersion;
    if (!reading.model.firmwareVersionReported) {
        decision.reason = RunReason::kChipAnswer;
        decision.text =
            "Version unknown: the PLC's firmware does not report its firmware "
            "version; it was not stopped.";
    } else if (running == wanted) {
        decision.reason = RunReason::kSucceeded;
        decision.text =
            "Version matches: the PLC runs " + VersionText(running) + "; it was not stopped.";
    } else {
        decision.reason = RunReason::kChipAnswer;
        decision.text = "Version differs: the PLC runs " + VersionText(running) + ", not " +
                        std::to_string(wanted) + "; it was not stopped.";
    }
    return decision;
}

}  // namespace

StopDecision DecideBeforeStop(const RunOptions& request, const ModelReading& reading) {
    StopDecision decision;
    const int version = request.operation.version;
    if (request.operation.operation == RunOperation::CheckVersion)
        return VersionAnswer(version, reading);
    // A PLC that runs the version an update brings is left running. One that
    // reports no version cannot be known to run it: it is updated.
    if (version >= 0 && reading.plcRunning && reading.model.firmwareVersionReported &&
        reading.model.firmwareVersion == version) {
        decision.stop = false;
        decision.keptRunning = true;
        decision.reason = RunReason::kSucceeded;
        decision.text = "Unchanged: the PLC runs " + VersionText(version) +
                        " already; it was not stopped, and nothing was erased or written.";
        return decision;
    }
    if (reading.imagePath.empty()) return decision;  // a fixed image was checked at Start
    const std::string consequence =
        reading.plcRunning ? "The PLC was not stopped." : "Nothing was erased.";
    auto end = [&decision](RunReason reason, const std::string& text) {
        decision.stop = false;
        decision.reason = reason;
        decision.text = text;
        return decision;
    };
    // The image must read, be the approved one and fit before the PLC is
    // stopped for it.
    const ImageFileCheck check = CheckImageFile(reading.imagePath, kLargestFlashBytes, consequence);
    decision.imageRead = check.loaded;
    decision.imageDigest = check.digest;
    if (!check.loaded) return end(RunReason::kNoImage, check.message);
    const ImageApproval approval =
        ApproveImage(reading.imagePath, check.digest, request.approval, consequence);
    if (!approval.Approved()) return end(RunReason::kImageRefused, approval.refusal);
    decision.imageSigner = approval.signer;
    if (!check.ok) return end(RunReason::kImageRefused, check.message);
    decision.imageBytes = check.endAddress;
    return decision;
}
