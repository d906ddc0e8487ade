// Choices for units that are looked after from afar: an update that compares
// first (writes only when the flash differs from the image), and starts the
// new firmware once it is written instead of asking for a power cycle; a
// verify-only run that restarts the firmware it stopped.
#include <filesystem>

#include "app/UpdateSession.h"
#include "protocol/Programming.h"
#include "protocol/UpdateStatus.h"
#include "protocol/WrittenFlash.h"

// Runs on the worker with the lock held, when the entry queue has run dry:
// the flash is read and compared as verify-only does it.
void UpdateSession::BeginCompareFirst() {
    m_bComparingFirst = true;
    m_operation.operation = RunOperation::VerifyOnly;
    BeginOperation();
}

// Runs on the worker with the lock held, once the compare has been judged.
// A difference goes on to the update; an equal flash ends the run with
// nothing erased or written, and a firmware that was running runs again.
void UpdateSession::FinishCompareFirst(bool same, const std::string& compared) {
    m_bComparingFirst = false;
    m_operation.operation = RunOperation::Update;
    if (!same) {
        Trace(("write: " + compared).c_str());
        m_app.m_runFacts.Update([](RunFacts& facts) { facts.verify = RunFacts::Verify::NotDone; });
        OnButtonUpdate();
        return;
    }
    const bool wasRunning = m_app.m_runFacts.Get().modelRead;
    EmptyQueues();
    m_strStartCommand.clear();
    if (wasRunning || m_operation.startAfter) m_strStartCommand = QueueGo(m_expectedFlash);
    const std::string image = std::filesystem::path(m_app.m_strImageFile).filename().string();
    m_strOperationDone =
        "Unchanged: the flash already holds " + image + "; nothing was erased or written.";
    m_app.m_runFacts.Update([](RunFacts& facts) {
        facts.unchanged = true;
        facts.verify = RunFacts::Verify::Passed;
    });
    if (m_queue.empty()) {
        m_bRunActive = false;
        m_status.PostStatus(STATUS_SUCCEEDED, 0);
        return;
    }
    m_dispatcher.SetProgressTotal(static_cast<int>(m_queue.size()));
    StartWorker();
}

// Runs on the worker with the lock held, after the programming queue is
// built: its last step starts the code just written (and compared).
void UpdateSession::QueueStartAfter(const std::vector<std::uint8_t>& flash) {
    m_strStartCommand = m_operation.startAfter ? QueueGo(flash) : std::string();
}

// Runs on the worker with the lock held, once a verify-only compare has been
// judged: a firmware that was running runs again, from the image's vectors
// when the flash equals it, else from the vectors read when they hold code
// the boot ROM starts.
bool UpdateSession::RestartAfterCompare(bool same) {
    std::string left = "its bootloader, where it was found (no firmware answered)";
    std::string go;
    if (m_app.m_runFacts.Get().modelRead) {
        EmptyQueues();
        if (same || VectorChecksumValid(m_readData))
            go = QueueGo(same ? m_expectedFlash : m_readData);
        left = go.empty() ? "its bootloader: the flash holds no code the boot ROM starts "
                            "(vector checksum invalid)"
                          : "its firmware, restarted with " + go;
    }
    m_app.m_runFacts.Update([&](RunFacts& facts) {
        facts.leftIn = left;
        facts.started = !go.empty();
    });
    return !go.empty();
}
