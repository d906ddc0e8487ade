// The link worker: every 10 ms it sends the current step, collects the
// replies the link delivers, hands them to the reply dispatcher, measures
// the step time-out, resends and carries out pause steps. It reports to the
// dialog only by posting WM_UPDATE_STATUS.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "app/UpdateDlg.h"
#include "link/CommunicationObj.h"
#include "protocol/UpdateStatus.h"

namespace {
constexpr std::uint32_t kPauseMs = 20000;
constexpr auto kTick = std::chrono::milliseconds(10);
}  // namespace

bool CUpdateDlg::StartWorker() {
    m_bTicksEnabled = true;
    if (!m_bThreadEnabled) return false;
    if (!m_worker.joinable()) {
        {
            std::lock_guard<std::mutex> guard(m_stopMutex);
            m_bStopSignalled = false;
        }
        try {
            m_worker = std::thread([this] { LinkWorkerProc(); });
        } catch (const std::system_error&) {
            return false;  // the run stays idle
        }
    }
    return m_worker.joinable();
}

void CUpdateDlg::LinkWorkerProc() {
    m_bWorkerAlive = true;
    for (;;) {
        std::unique_lock<std::mutex> stop(m_stopMutex);
        if (m_stopEvent.wait_for(stop, kTick, [this] { return m_bStopSignalled; })) break;
        stop.unlock();
        PollLink();
    }
    m_bWorkerAlive = false;
}

void CUpdateDlg::ShutdownWorker() {
    TicksOff();
    {
        std::lock_guard<std::mutex> guard(m_stopMutex);
        m_bStopSignalled = true;
    }
    m_stopEvent.notify_all();
    if (m_worker.joinable()) m_worker.join();
}

bool CUpdateDlg::IsRunIdle() {
    std::lock_guard<std::mutex> guard(m_lock);
    return !m_bTicksEnabled;
}

void CUpdateDlg::PollLink() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_bTicksEnabled || !m_pComm) return;

    if (m_bPauseMode) {
        const std::uint32_t e = platform::ElapsedMs(m_lastSend, m_clock.Now());
        if (e >= kPauseMs) {
            m_bPauseMode = false;
            DropCurrentStep();
            m_view.PostStatus(STATUS_STEP_WAIT, 0);
        } else {
            const double left = static_cast<double>(kPauseMs - e);
            m_view.PostStatus(STATUS_PROGRESS,
                              static_cast<long>((1.0 - left * 0.00005) * 100.0 * 10000.0));
        }
        return;
    }

    if (!m_bAwaitingReply) {
        SendNextCommand();
        return;
    }

    m_rxChunk.fill(0);
    m_nRxLen = 0;
    if (!m_queue.empty() && !m_queue.front()->m_bWaitReply) {
        DropCurrentStep();
        SendNextCommand();
        return;
    }

    int length = 0;
    const int got = m_pComm->Receive(m_rxChunk.data(), &length);
    if (got > 0) {
        m_nRxLen = std::clamp(got, 0, static_cast<int>(m_rxChunk.size()));
        AppendAndDispatch();
    } else {
        CheckReplyTimeout();
    }
}

void CUpdateDlg::DropCurrentStep() {
    if (!m_queue.empty()) m_queue.pop_front();
}

void CUpdateDlg::SendNextCommand() {
    if (!m_pComm) return;
    if (m_queue.empty()) {
        TicksOff();
        if (m_bEntryPhase && !m_bResetMode) {
            m_bEntryPhase = false;
            OnButtonUpdate();
        } else if (m_bRunActive) {
            const std::string step = GetStepText();
            // Only a run in progress can succeed: a port reopened after a
            // finished run must not report its success a second time.
            if (step == "Update......" || step == "Reset") {
                m_bRunActive = false;
                m_view.PostStatus(STATUS_SUCCEEDED, 0);
            }
        }
        return;
    }

    COrderObj& step = *m_queue.front();
    m_bPauseMode = step.m_bPause != 0;
    if (m_bPauseMode) {
        if (m_app.m_bpsGoto > 0) m_view.PostStatus(STATUS_SWITCH_BAUD, 1);
        m_view.PostStatus(STATUS_STEP_WAIT, 1);
    } else {
        if (step.m_nDataLen > 0)
            m_app.TraceHex("\xD4\xAD\xCA\xBC\xCA\xFD\xBE\xDD",  // "原始数据" (GBK)
                           step.m_data.data(),
                           std::min(step.m_nDataLen, static_cast<int>(step.m_data.size())));
        const int len = std::clamp(step.m_nSendLen, 0, static_cast<int>(step.m_send.size()));
        m_nTxLen = std::min(len, static_cast<int>(m_tx.size()));
        std::memcpy(m_tx.data(), step.m_send.data(), static_cast<std::size_t>(m_nTxLen));
        m_pComm->SetBinaryReply(step.m_bBinary);
        m_pComm->Send(step.m_send.data(), len);
        m_pComm->SetReplyLines(step.m_nReplyLines);
        m_bAwaitingReply = true;
        auto sent = std::make_unique<COrderObj>();
        sent->SetSend(step.m_send.data(), len);
        m_exchangeLog.push_back(std::move(sent));
    }
    m_lastSend = m_clock.Now();
    m_nReplyFill = 0;
    m_reply.fill(0);
}

void CUpdateDlg::AppendAndDispatch() {
    constexpr int kSize = static_cast<int>(std::tuple_size_v<decltype(m_reply)>);
    if (m_nReplyFill < 0 || m_nReplyFill >= kSize) {
        m_nReplyFill = 0;
        m_reply.fill(0);
    }
    const int len = std::clamp(m_nRxLen, 0, static_cast<int>(m_rxChunk.size()));
    // A reply that does not fit behind the bytes kept so far pushes the
    // oldest bytes out instead of running past the buffer.
    if (m_nReplyFill + len > kSize) {
        const int drop = m_nReplyFill + len - kSize;
        std::memmove(m_reply.data(), m_reply.data() + drop,
                     static_cast<std::size_t>(m_nReplyFill - drop));
        m_nReplyFill -= drop;
    }
    std::memcpy(m_reply.data() + m_nReplyFill, m_rxChunk.data(), static_cast<std::size_t>(len));
    m_nReplyFill += len;

    if (m_dispatcher.OnReceive(m_queue, m_exchangeLog, m_reply.data(), m_nReplyFill) == 1) {
        m_nRetry = 0;
        SendNextCommand();
    }
}

void CUpdateDlg::CheckReplyTimeout() {
    const std::uint32_t e = platform::ElapsedMs(m_lastSend, m_clock.Now());
    if (e < static_cast<std::uint32_t>(m_app.m_timeout)) return;

    ++m_nRetry;
    if (m_nRetry < m_app.m_nRetryLimit) {
        SendNextCommand();
        return;
    }
    m_nRetry = 0;
    m_bAwaitingReply = false;

    const COrderObj* step = m_queue.empty() ? nullptr : m_queue.front().get();
    if (step && step->m_bSyncProbe) {
        m_app.m_timeout = 1000;
        DropCurrentStep();
        SendNextCommand();
        return;
    }
    if (!m_bResetMode && m_nAttempt == 0 && step && step->m_bPreamble)
        m_view.PostStatus(STATUS_RESTART, 0);
    else
        m_view.PostStatus(STATUS_FAILED, FAILURE_GENERAL);
    ++m_nAttempt;
}

// ---- What the reply dispatcher asks of the dialog (worker, lock held) ----

void CUpdateDlg::PostStatus(int code, long value) { m_view.PostStatus(code, value); }

void CUpdateDlg::EndRunWithFailure(int reason) {
    TicksOff();
    m_view.PostStatus(STATUS_FAILED, reason);
}

std::uint8_t CUpdateDlg::Station() { return m_runStation; }

int CUpdateDlg::ChooseImageForModel(const std::uint8_t* request, int requestLength,
                                    const std::uint8_t* reply, int replyLength,
                                    std::uint8_t* oldType, std::uint8_t* ispErase) {
    m_app.SaveCommData(request, requestLength, reply, replyLength);
    return m_app.ChooseImageFile(reply, replyLength, oldType, ispErase);
}

void CUpdateDlg::SetModelIndex(int index) { m_app.m_nModelIndex = index; }

void CUpdateDlg::SetStepTimeout(int milliseconds) { m_app.m_timeout = milliseconds; }

void CUpdateDlg::Trace(const char* text) { m_app.Trace(text); }
