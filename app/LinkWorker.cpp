#include "app/LinkWorker.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>

#include "link/CommunicationObj.h"
#include "link/ReplyLines.h"
#include "protocol/Programming.h"
#include "protocol/ReplyDispatcher.h"
#include "protocol/UpdateStatus.h"

namespace {
// The longest wait between two looks at the run: the bound of time-outs and
// of the pause's progress.
constexpr int kTickMs = 10;
}  // namespace

CLinkWorker::CLinkWorker(ILinkWorkerHost& host, IReplyDecisions& decisions,
                         const platform::IClock& clock, COrderQueue& queue,
                         CReplyDispatcher& dispatcher, CExchangeLog& exchangeLog)
    : m_host(host),
      m_decisions(decisions),
      m_clock(clock),
      m_queue(queue),
      m_dispatcher(dispatcher),
      m_exchangeLog(exchangeLog) {}

CLinkWorker::~CLinkWorker() { Shutdown(); }

bool CLinkWorker::Start() {
    m_bTicksEnabled = true;
    if (!m_bThreadEnabled) return false;
    // Called from the front end's thread and from the worker itself (when
    // the programming phase begins): the thread object is made and stored under
    // the stop lock, which the new thread takes before its first tick.
    std::lock_guard<std::mutex> guard(m_stopMutex);
    if (!m_thread.joinable()) {
        m_bStopSignalled = false;
        try {
            m_thread = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            return false;  // the run stays idle
        }
    }
    return m_thread.joinable();
}

void CLinkWorker::Run() {
    m_bAlive = true;
    while (!StopRequested()) {
        PollLink();
        WaitForWork();
    }
    m_bAlive = false;
}

bool CLinkWorker::StopRequested() {
    std::lock_guard<std::mutex> guard(m_stopMutex);
    return m_bStopSignalled;
}

void CLinkWorker::WaitForWork() {
    // While a reply is awaited, wait on the port itself: the tick ends as
    // soon as bytes arrive. The lock keeps the front end from closing the port
    // meanwhile; a stop is seen at the latest after kTickMs.
    {
        std::lock_guard<std::mutex> guard(m_lock);
        CCommunicationObj* link = m_link;
        if (m_bTicksEnabled && m_bAwaitingReply && !m_bPauseMode && link != nullptr &&
            link->WaitInput(kTickMs) >= 0) {
            return;
        }
    }
    // Nothing to read from (idle, pausing, or no port): the plain tick.
    std::unique_lock<std::mutex> stop(m_stopMutex);
    m_stopEvent.wait_for(stop, std::chrono::milliseconds(kTickMs),
                         [this] { return m_bStopSignalled; });
}

void CLinkWorker::Shutdown() {
    TicksOff();
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(m_stopMutex);
        m_bStopSignalled = true;
        thread = std::move(m_thread);
    }
    m_stopEvent.notify_all();
    if (thread.joinable()) thread.join();
}

std::uint32_t CLinkWorker::PauseElapsedMs() const {
    return m_bPauseMode ? std::min(platform::ElapsedMs(m_lastSend, m_clock.Now()), kPauseMs) : 0;
}

bool CLinkWorker::IsIdle() {
    std::lock_guard<std::mutex> guard(m_lock);
    return !m_bTicksEnabled;
}

void CLinkWorker::ResetForRun() {
    m_bAwaitingReply = false;
    m_bPauseMode = false;
    m_tx.fill(0);
    m_nTxLen = 0;
    m_nAhead = 0;
    m_bInBlock = false;
    m_nReplyRead = 0;
}

std::string CLinkWorker::ReplyBytes() const {
    return std::string(reinterpret_cast<const char*>(m_reply.data()),
                       static_cast<std::size_t>(m_nReplyFill));
}

void CLinkWorker::PollLink() {
    std::lock_guard<std::mutex> guard(m_lock);
    CCommunicationObj* link = m_link;
    if (!m_bTicksEnabled || link == nullptr) return;

    if (m_bPauseMode) {
        const std::uint32_t e = platform::ElapsedMs(m_lastSend, m_clock.Now());
        if (e >= kPauseMs) {
            m_bPauseMode = false;
            DropCurrentStep();
            m_host.PostStepStatus(STATUS_STEP_WAIT, 0);
        } else {
            const double left = static_cast<double>(kPauseMs - e);
            m_host.PostStepStatus(STATUS_PROGRESS,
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
    // Lines sent ahead are answered by several echoes at once, and a memory
    // read by more lines than the link hands over as one reply: read them as
    // they come.
    const bool raw = m_bInBlock || (!m_queue.empty() && m_queue.front()->m_bRawReply);
    const int got = raw ? link->ReceiveRaw(m_rxChunk.data(), static_cast<int>(m_rxChunk.size()))
                        : link->Receive(m_rxChunk.data(), &length);
    bool finished = false;
    if (got > 0) {
        m_nRxLen = std::clamp(got, 0, static_cast<int>(m_rxChunk.size()));
        finished = AppendAndDispatch();
    }
    // Bytes that finish nothing do not hold the step off its time-out: a
    // device that keeps talking without answering must not keep a run alive.
    if (!finished && m_bTicksEnabled) CheckReplyTimeout();
}

void CLinkWorker::DropCurrentStep() {
    if (!m_queue.empty()) m_queue.pop_front();
}

void CLinkWorker::SendNextCommand() {
    CCommunicationObj* link = m_link;
    if (link == nullptr) return;
    if (m_queue.empty()) {
        m_nAhead = 0;
        m_bInBlock = false;
        // Nothing is on the wire any more: a queue built when this one ran
        // dry (the programming after the entry) starts on the next tick
        // rather than after a step time-out spent waiting for no reply.
        m_bAwaitingReply = false;
        TicksOff();
        const NextQueue next = m_host.QueueRanDry();
        if (next.stepTimeoutMs > 0) m_settings.stepTimeoutMs = next.stepTimeoutMs;
        if (next.run) TicksOn();
        return;
    }

    COrderObj& step = *m_queue.front();
    m_bPauseMode = step.m_kind == StepKind::kPause;
    if (m_bPauseMode) {
        if (m_settings.switchBaudOnPause) m_host.PostStepStatus(STATUS_SWITCH_BAUD, 1);
        m_host.PostStepStatus(STATUS_STEP_WAIT, 1);
    } else if (m_nAhead > 0) {
        // Already on the wire with its block: its echo is among the bytes
        // collected, right behind its predecessor's, so its time-out starts now.
        --m_nAhead;
        m_lastSend = m_clock.Now();
        return;
    } else {
        if (step.m_nDataLen > 0)
            m_host.TraceRawData(step.m_data.data(),
                                std::min(step.m_nDataLen, static_cast<int>(step.m_data.size())));
        const int len = std::clamp(step.m_nSendLen, 0, static_cast<int>(step.m_send.size()));
        m_nTxLen = std::min(len, static_cast<int>(m_tx.size()));
        std::memcpy(m_tx.data(), step.m_send.data(), static_cast<std::size_t>(m_nTxLen));
        link->SetBinaryReply(step.m_bBinary);
        link->Send(step.m_send.data(), len);
        link->SetReplyLines(step.m_nReplyLines);
        m_bAwaitingReply = true;
        m_exchangeLog.Add(true, step.m_send.data(), len, step.m_kind);
        m_bInBlock = false;
        if (m_settings.sendAhead && m_dispatcher.IsDataLine(step)) OpenAheadWindow();
    }
    m_lastSend = m_clock.Now();
    m_nReplyFill = 0;
    m_nReplyRead = 0;
    m_reply.fill(0);
    m_nReadAtSend = link->BytesRead();
}

void CLinkWorker::OpenAheadWindow() {
    CCommunicationObj* link = m_link;
    for (auto it = std::next(m_queue.begin()); it != m_queue.end(); ++it) {
        const COrderObj& next = **it;
        const bool checksum = next.m_kind == StepKind::kChecksum;
        if (next.m_nDataLen <= 0 && !checksum) break;
        if (next.m_nDataLen > 0)
            m_host.TraceRawData(next.m_data.data(),
                                std::min(next.m_nDataLen, static_cast<int>(next.m_data.size())));
        const int len = std::clamp(next.m_nSendLen, 0, static_cast<int>(next.m_send.size()));
        link->SendAhead(next.m_send.data(), len);
        m_exchangeLog.Add(true, next.m_send.data(), len, next.m_kind);
        ++m_nAhead;
        if (checksum) break;
    }
    if (m_nAhead > 0) m_bInBlock = true;
}

bool CLinkWorker::AppendAndDispatch() {
    // A full buffer starts again from empty, except within a block sent
    // ahead: its echoes alone fill the buffer, and the checksum's echo that
    // the verdict must follow would be thrown away with them.
    if (m_nReplyFill < 0 || (m_nReplyFill >= kReplyCapacity && !m_bInBlock)) {
        m_nReplyFill = 0;
        m_nReplyRead = 0;
        m_reply.fill(0);
    }
    const int len = std::clamp(m_nRxLen, 0, static_cast<int>(m_rxChunk.size()));
    // A reply that does not fit behind the bytes kept so far pushes the
    // oldest bytes out instead of running past the buffer.
    if (m_nReplyFill + len > kReplyCapacity) {
        const int drop = m_nReplyFill + len - kReplyCapacity;
        std::memmove(m_reply.data(), m_reply.data() + drop,
                     static_cast<std::size_t>(m_nReplyFill - drop));
        m_nReplyFill -= drop;
        m_nReplyRead = std::max(0, m_nReplyRead - drop);
    }
    std::memcpy(m_reply.data() + m_nReplyFill, m_rxChunk.data(), static_cast<std::size_t>(len));
    m_nReplyFill += len;

    if (m_bInBlock) return DispatchAhead();
    if (Dispatch(m_reply.data(), m_nReplyFill) == 1) {
        m_nRetry = 0;
        SendNextCommand();
        return true;
    }
    return false;
}

bool CLinkWorker::DispatchAhead() {
    bool finished = false;
    while (m_bInBlock && m_bTicksEnabled && !m_queue.empty()) {
        if (m_nAhead == 0) {
            // The checksum line: its verdict is looked for in all bytes of
            // the block, so a lost or extra line end in a data echo before it
            // cannot shift it.
            if (Dispatch(m_reply.data(), m_nReplyFill) != 1) return finished;
            m_nRetry = 0;
            SendNextCommand();  // the next command, sent once the verdict is in
            return true;
        }
        int start = 0;
        int end = 0;
        if (!NextEchoLine(m_reply.data(), m_nReplyRead, m_nReplyFill, &start, &end))
            return finished;
        m_nReplyRead = end;
        if (Dispatch(m_reply.data() + start, end - start) != 1) return finished;
        finished = true;
        m_nRetry = 0;
        SendNextCommand();
    }
    return finished;
}

int CLinkWorker::Dispatch(const std::uint8_t* bytes, int length) {
    DispatchResult result = m_dispatcher.OnReceive(m_queue, m_exchangeLog, bytes, length);
    CarryOut(result);
    if (result.ask != DispatchAsk::kNone) {
        result = AnswerAsk(result);
        CarryOut(result);
    }
    return result.code;
}

DispatchResult CLinkWorker::AnswerAsk(const DispatchResult& asked) {
    switch (asked.ask) {
        case DispatchAsk::kChooseImage: {
            const bool plcRunning =
                asked.step != nullptr && asked.step->m_kind == StepKind::kPlcModelBeforeStop;
            const ModelReadAnswer answer = m_decisions.ChooseImageForModel(
                asked.request, asked.requestLength, asked.reply, asked.replyLength, plcRunning);
            if (answer.next == ModelReadAnswer::Next::kEnded) TicksOff();
            return m_dispatcher.FinishModelRead(m_queue, answer);
        }
        case DispatchAsk::kIdentifyCpu: {
            const bool loaded = m_decisions.CpuIdentified(asked.modelIndex);
            if (!loaded) TicksOff();
            return m_dispatcher.FinishPartId(m_queue, loaded);
        }
        case DispatchAsk::kTakeAnswer: {
            const bool goesOn = m_decisions.TakeQueryAnswer(*asked.step, asked.answer) >= 0;
            if (!goesOn) TicksOff();
            return m_dispatcher.FinishQuery(m_queue, goesOn);
        }
        case DispatchAsk::kNone:
            break;
    }
    return asked;
}

void CLinkWorker::CarryOut(const DispatchResult& result) {
    for (const std::string& line : result.traces) m_host.Trace(line.c_str());
    if (result.stepTimeoutMs > 0) m_settings.stepTimeoutMs = result.stepTimeoutMs;
    if (result.progress >= 0) m_host.PostStepStatus(STATUS_PROGRESS, result.progress);
    if (result.failure != DispatchResult::kNoFailure) EndRun(result.failure);
}

void CLinkWorker::CheckReplyTimeout() {
    const COrderObj* step = m_queue.empty() ? nullptr : m_queue.front().get();
    // An erase keeps the bootloader silent for its own time: sending the
    // command again meanwhile would only queue a second erase behind it.
    const int limit =
        m_settings.stepTimeoutMs + (step != nullptr ? FlashBusyAllowanceMs(*step) : 0);
    const std::uint32_t e = platform::ElapsedMs(m_lastSend, m_clock.Now());
    if (e < static_cast<std::uint32_t>(limit)) return;
    // Bytes came since the send (the link may still hold them as an
    // incomplete reply), but no whole reply.
    if (const CCommunicationObj* link = m_link;
        m_nReplyFill > 0 || (link != nullptr && link->BytesRead() > m_nReadAtSend))
        ++m_nPartialReplies;

    if (step != nullptr && m_dispatcher.IsDataLine(*step)) {
        // A data line whose echo never completed is not sent again: the
        // bootloader would count it twice. The block's checksum decides.
        m_nRetry = 0;
        if (!m_bInBlock) {
            CarryOut(m_dispatcher.RetireDataLine(m_queue));
            SendNextCommand();
            return;
        }
        while (m_nAhead > 0 && !m_queue.empty() && m_dispatcher.IsDataLine(*m_queue.front())) {
            CarryOut(m_dispatcher.RetireDataLine(m_queue));
            --m_nAhead;
        }
        m_lastSend = m_clock.Now();
        DispatchAhead();
        return;
    }
    if (step != nullptr && m_dispatcher.IsChecksumStep(*step)) {
        // No verdict: sending the sum again would land in the data phase or
        // in command mode, and neither can be told from here.
        m_host.Trace("no checksum verdict: update stopped");
        m_nRetry = 0;
        m_bAwaitingReply = false;
        m_host.GiveUp(step);
        return;
    }

    ++m_nRetry;
    if (m_nRetry < m_settings.retryLimit) {
        SendNextCommand();
        return;
    }
    m_nRetry = 0;
    m_bAwaitingReply = false;

    if (step != nullptr && step->m_kind == StepKind::kSyncProbe) {
        m_settings.stepTimeoutMs = 1000;
        DropCurrentStep();
        SendNextCommand();
        return;
    }
    if (step != nullptr && step->m_kind == StepKind::kPlcModelBeforeStop) {
        // Some PLCs tell their model only once stopped: the stop goes out,
        // and the model is asked again after it.
        m_host.Trace("the PLC did not tell its model while running: it is stopped and asked again");
        DropCurrentStep();
        SendNextCommand();
        return;
    }
    if (IsCommandOnlyEchoed(step)) {
        m_host.Trace(
            "the bootloader echoes the command but never answers it: it takes every line "
            "as data of a RAM load that an earlier run left unfinished");
        EndRun(FAILURE_LOAD_PENDING);
        return;
    }
    m_host.GiveUp(step);
}

void CLinkWorker::EndRun(int failure) {
    TicksOff();
    m_host.EndRunWithFailure(failure);
}

bool CLinkWorker::IsCommandOnlyEchoed(const COrderObj* step) const {
    if (step == nullptr || step->m_bBinary || IsSyncProbe(step->m_kind) ||
        step->m_kind == StepKind::kPause)
        return false;
    const int sent = std::clamp(step->m_nSendLen, 0, static_cast<int>(step->m_send.size()));
    return IsEchoAlone(m_reply.data(), m_nReplyFill, step->m_send.data(), sent);
}
