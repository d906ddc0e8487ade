#include "app/StopDecision.h"

#include "image/ImageApproval.h"
#include "image/ImageCheck.h"

StopDecision DecideBeforeStop(const RunOptions& request, const ModelReading& reading) {
    StopDecision decision;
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
    if (const ImageApproval approval =
            ApproveImage(reading.imagePath, check.digest, request.approval, consequence);
        !approval.Approved())
        return end(RunReason::kImageRefused, approval.refusal);
    if (!check.ok) return end(RunReason::kImageRefused, check.message);
    decision.imageBytes = check.endAddress;
    return decision;
}
