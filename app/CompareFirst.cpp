// Two choices of an update for units that are looked after from afar:
// compare first (write only when the flash differs from the image), and start
// the new firmware once it is written instead of asking for a power cycle.
#include <filesystem>

#include "app/UpdateSession.h"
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
