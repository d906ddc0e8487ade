// What the link worker asks of the session, for itself and for the replies
// the reply dispatcher decided on. Runs on the worker with the lock held.
#include <algorithm>

#include "app/UpdateSession.h"
#include "protocol/UpdateStatus.h"

void UpdateSession::PostStatus(int code, long value) {
    if (code == STATUS_PROGRESS && !m_progress.Pass(value, m_clock.Now())) return;
    m_status.PostStatus(code, value);
}

void UpdateSession::EndRunWithFailure(int reason) {
    TicksOff();
    m_status.PostStatus(STATUS_FAILED, reason);
}

int UpdateSession::ChooseImageForModel(const std::uint8_t* request, int requestLength,
                                       const std::uint8_t* reply, int replyLength,
                                       std::uint8_t* oldType, std::uint8_t* ispErase) {
    m_app.SaveCommData(request, requestLength, reply, replyLength);
    if (!OperationNeedsImage()) {
        // Read, detect and blank check only note the model: no image is chosen.
        m_app.NoteModel(reply, replyLength);
        if (oldType != nullptr) *oldType = 0;
        if (ispErase != nullptr) *ispErase = 0;
        return 0;
    }
    platform::UserMessage error;
    const int result = m_app.ChooseImageFile(reply, replyLength, oldType, ispErase, &error);
    KeepRunMessage(error);
    return result;
}

void UpdateSession::KeepRunMessage(const platform::UserMessage& message) {
    if (!message.empty()) m_runMessages.push_back(message);
}

void UpdateSession::SetModelIndex(int index) { m_app.m_nModelIndex = index; }

void UpdateSession::SetStepTimeout(int milliseconds) { m_app.m_timeout = milliseconds; }

void UpdateSession::Trace(const char* text) { m_app.Trace(text); }

void UpdateSession::CWorkerHost::TraceRawData(const std::uint8_t* data, int length) {
    m_session.m_app.TraceHex("\xD4\xAD\xCA\xBC\xCA\xFD\xBE\xDD",  // "原始数据" (GBK)
                             data, length);
}

void UpdateSession::OnQueueRanDry() {
    if (m_bEntryPhase && !m_bResetMode) {
        m_bEntryPhase = false;
        if (m_operation.operation == RunOperation::Update)
            OnButtonUpdate();
        else
            BeginOperation();
        return;
    }
    // Only a run in progress reports its end: a port reopened after a
    // finished run must not report it a second time.
    if (!m_bRunActive) return;
    if (m_bProgramming && m_operation.operation != RunOperation::Update && !m_bResetMode) {
        FinishOperation();
        return;
    }
    m_bRunActive = false;
    // The run's own state tells what ran dry, never the Step text: the window
    // sets that text only when it gets round to the worker's message, and a
    // run must not end without a result because the window was slow.
    if (m_bProgramming || m_bResetMode) {
        m_status.PostStatus(STATUS_SUCCEEDED, 0);
        return;
    }
    Trace("the step queue ran dry before programming began: update stopped");
    m_status.PostStatus(STATUS_FAILED, FAILURE_GENERAL);
}

void UpdateSession::OnStepGivenUp(const COrderObj* step) {
    if (!m_bResetMode && m_nAttempt == 0 && step != nullptr && IsPreamble(step->m_kind))
        m_status.PostStatus(STATUS_RESTART, 0);
    else
        m_status.PostStatus(STATUS_FAILED, FAILURE_GENERAL);
    ++m_nAttempt;
}
