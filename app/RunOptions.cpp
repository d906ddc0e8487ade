// The configuration's part of a run request.
#include "app/RunOptions.h"

#include "app/UpdateApp.h"

RunOptions RunOptionsFromConfig(const CUpdateApp& app, bool takeHandover) {
    RunOptions run;
    run.handover = takeHandover && app.m_bHandover != 0;
    run.fixedImage = app.m_hasBinfile != 0;
    // A hand-over names its own image; else a fixed image stands for the
    // whole run on every entry path, also when the chip already answers as a
    // bootloader and no model can be read.
    if (run.handover)
        run.imageFile = app.m_strImageFile;
    else if (run.fixedImage)
        run.imageFile = app.m_binfile;
    run.verify = app.m_bVerify != 0;
    run.largeBlocks = app.m_bLargeBlocks;
    run.sendAhead = app.m_sendAhead != 0;
    run.bpsGoto = app.m_bpsGoto;
    run.allowCrp = app.m_bAllowCrp != 0;
    run.ramFlasher = app.m_ramFlasher != 0;
    run.ramFlasherBaud = app.m_ramFlasherBaud;
    run.approval.trustedKeys = app.m_trustedKeys;
    run.approval.requireSignature = app.m_bRequireSignature != 0;
    run.stepTimeoutMs = app.m_timeout;
    run.retryLimit = app.m_nRetryLimit;
    return run;
}
