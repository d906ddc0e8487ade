#include "protocol/ReplyDispatcher.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "link/ReplyLines.h"
#include "protocol/CpuId.h"
#include "protocol/Programming.h"
#include "protocol/UpdateStatus.h"

namespace {

bool StartsWith(const std::uint8_t* data, int length, const char* prefix) {
    const int n = static_cast<int>(std::strlen(prefix));
    return length >= n && std::memcmp(data, prefix, static_cast<std::size_t>(n)) == 0;
}

// A copy for the resend list. It must wait for as many reply lines as the
// step it stands for: a checksum copy that waited for one line would take
// its own echo as the whole answer and resend lines the bootloader took.
std::unique_ptr<COrderObj> CopyForResend(const COrderObj& step) {
    auto copy = step.Clone();
    copy->m_nReplyLines = step.m_nReplyLines;
    return copy;
}

// The verdict of a checksum whose own echo is not in the reply (a boot ROM
// that leaves out echo bytes, or a byte garbled on the way): the last line
// that is exactly "OK" or "RESEND", ended by CR. No other line can be either:
// a data line's echo starts with its byte count ('M' at most, for 45 bytes),
// a checksum's echo is digits, and the bootloader sends nothing else after a
// checksum. nullptr when there is none yet.
const std::uint8_t* BareVerdict(const std::uint8_t* bytes, int length) {
    for (int at = length - 1; at >= 0; --at) {
        if (at > 0 && bytes[at - 1] != '\r' && bytes[at - 1] != '\n') continue;
        for (const char* verdict : {"OK\r", "RESEND\r"}) {
            if (StartsWith(bytes + at, length - at, verdict)) return bytes + at;
        }
    }
    return nullptr;
}

// Where this step's answer begins (see AnswerStart): an earlier answer's
// line end or late status, taken for this step's answer, would make the step
// finish before its own answer came, which then lands in front of the next
// one. 0 for the steps whose answer is not an echo: binary frames and the
// probe.
int AnswerOffset(const COrderObj& step, const std::uint8_t* reply, int length) {
    if (step.m_bBinary || IsSyncProbe(step.m_kind)) return 0;
    return AnswerStart(reply, length, step.m_send.data(),
                       std::clamp(step.m_nSendLen, 0, static_cast<int>(step.m_send.size())));
}

constexpr int kCompareError = 10;
constexpr int kCompareRetries = 3;
constexpr int kCodeReadProtectionEnabled = 19;

// Deletes every step for which `drop` holds.
template <typename Pred>
void RemoveSteps(COrderQueue& queue, Pred drop) {
    queue.remove_if([&drop](const std::unique_ptr<COrderObj>& step) { return drop(*step); });
}

}  // namespace

void CReplyDispatcher::BeginIspEntry() {
    m_bSkipFullErase = false;
    m_bUnknownPartIdSeen = false;
    m_bIspEraseReported = false;
    // A run that failed in the middle of a RAM load leaves the data-write
    // state behind; kept, it would take the digits-only crystal line of the
    // next entry for a rejected checksum and queue a resend.
    m_bDataWrite = 0;
    m_nResends = 0;
    m_resendList.clear();
    m_bNotVerified = false;
    m_strVerifyFailure.clear();
    m_nCompareRetries = 0;
    m_nResendTotal = 0;
    m_nReadRetries = 0;
}

DispatchResult CReplyDispatcher::OnReceive(COrderQueue& queue, CExchangeLog& exchangeLog,
                                           const std::uint8_t* bytes, int length) {
    return TakeResult(Dispatch(queue, exchangeLog, bytes, length));
}

DispatchResult CReplyDispatcher::TakeResult(int code) {
    m_out.code = code;
    return std::exchange(m_out, DispatchResult{});
}

int CReplyDispatcher::Dispatch(COrderQueue& queue, CExchangeLog& exchangeLog,
                               const std::uint8_t* bytes, int length) {
    if (bytes == nullptr || length <= 0) return -1;
    exchangeLog.Add(false, bytes, length);

    COrderObj* step = queue.empty() ? nullptr : queue.front().get();
    if (step != nullptr && IsChecksumStep(*step)) return DecideChecksum(queue, bytes, length);
    if (step != nullptr) {
        const int skip = AnswerOffset(*step, bytes, length);
        if (skip >= length) return -1;  // line ends only: the answer is still to come
        bytes += skip;
        length -= skip;
        if (IsQuery(step->m_kind)) return OnQueryReply(queue, *step, bytes, length);
    }
    const bool accepted = IsAnswerComplete(step, bytes, length);
    const SentRequest request = CopyRequest(step);
    if (!accepted) return OnNotAccepted(queue, step, request, bytes, length);
    return OnAccepted(queue, *step, request, bytes, length);
}

CReplyDispatcher::SentRequest CReplyDispatcher::CopyRequest(const COrderObj* step) {
    SentRequest request;
    if (step != nullptr) {
        request.length = std::clamp(step->m_nSendLen, 0, static_cast<int>(request.data.size()));
        std::memcpy(request.data.data(), step->m_send.data(),
                    static_cast<std::size_t>(request.length));
        request.kind = step->m_kind;
    }
    return request;
}

bool CReplyDispatcher::IsAnswerComplete(COrderObj* step, const std::uint8_t* bytes, int length) {
    if (step == nullptr || step->MatchReply(bytes, length) != 1) return false;
    // The identification comes after the status line; taking the status
    // alone would identify no CPU and leave the number to the next step.
    return step->m_kind != StepKind::kPartId || HasPartIdLine(bytes, length);
}

int CReplyDispatcher::OnNotAccepted(COrderQueue& queue, const COrderObj* step,
                                    const SentRequest& request, const std::uint8_t* bytes,
                                    int length) {
    if (request.kind == StepKind::kSyncProbe) ApplyProbeEffect(queue);
    if (step != nullptr && request.kind == StepKind::kCompare && !queue.empty() &&
        queue.front().get() == step) {
        return OnCompareRefused(queue, request.data.data(), request.length, bytes, length);
    }
    if (step != nullptr && step->m_kind == StepKind::kSectorBlankCheck && !queue.empty() &&
        queue.front().get() == step)
        return OnSectorNotBlank(queue, *step, request, bytes, length);
    return queue.empty() ? 0 : -1;
}

int CReplyDispatcher::OnAccepted(COrderQueue& queue, COrderObj& step, const SentRequest& request,
                                 const std::uint8_t* bytes, int length) {
    if (step.m_bEchoFilter) DropOtherEchoGroup(queue, step);
    if (IsPlcModelRead(request.kind))
        return AskRun(DispatchAsk::kChooseImage, step, request, bytes, length);
    if (request.kind == StepKind::kPlcEnterIsp) m_bSkipFullErase = m_bIspEraseReported;
    if (AskPartIdAgain(request, bytes, length)) return -1;  // sent again after the time-out
    if (request.kind == StepKind::kPartId) {
        IdentifyCpu(bytes, length);
        return AskRun(DispatchAsk::kIdentifyCpu, step, request, bytes, length);
    }
    return CompleteAccepted(queue, &step, request.kind);
}

int CReplyDispatcher::CompleteAccepted(COrderQueue& queue, const COrderObj* step, StepKind kind) {
    if (kind == StepKind::kSyncProbe) ApplyProbeEffect(queue);
    if (kind == StepKind::kCompare) m_nCompareRetries = 0;
    if (kind == StepKind::kSectorBlankCheck) DropEraseOfBlankSector(queue);
    FinishStep(queue, step, kind);
    return 1;
}

int CReplyDispatcher::AskRun(DispatchAsk ask, const COrderObj& step, const SentRequest& request,
                             const std::uint8_t* reply, int replyLength) {
    m_pendingStep = &step;
    m_pending = request;
    m_out.ask = ask;
    m_out.step = &step;
    m_out.request = m_pending.data.data();
    m_out.requestLength = m_pending.length;
    m_out.reply = reply;
    m_out.replyLength = replyLength;
    return -1;
}

DispatchResult CReplyDispatcher::FinishModelRead(COrderQueue& queue,
                                                 const ModelReadAnswer& answer) {
    const COrderObj* step = m_pendingStep;
    if (answer.oldType != 1)
        RemoveSteps(queue, [step](const COrderObj& s) { return &s != step && s.m_bDropOnModel; });
    m_bIspEraseReported = answer.ispErase == 1;
    if (answer.next == ModelReadAnswer::Next::kEnded) {
        m_pendingStep = nullptr;
        return TakeResult(-1);
    }
    // The model is known before the stop: it is not asked again after it.
    if (m_pending.kind == StepKind::kPlcModelBeforeStop)
        RemoveSteps(queue, [](const COrderObj& s) { return s.m_kind == StepKind::kPlcReadModel; });
    return FinishImageAsk(queue, answer.next == ModelReadAnswer::Next::kGoOn);
}

DispatchResult CReplyDispatcher::FinishPartId(COrderQueue& queue, bool loaded) {
    return FinishImageAsk(queue, loaded);
}

DispatchResult CReplyDispatcher::FinishImageAsk(COrderQueue& queue, bool hasImage) {
    const COrderObj* step = std::exchange(m_pendingStep, nullptr);
    if (!hasImage) {
        EndRun(FAILURE_SOURCE_LOST);
        return TakeResult(-1);
    }
    return TakeResult(CompleteAccepted(queue, step, m_pending.kind));
}

DispatchResult CReplyDispatcher::FinishQuery(COrderQueue& queue, bool goesOn) {
    const COrderObj* step = std::exchange(m_pendingStep, nullptr);
    if (!goesOn) return TakeResult(-1);
    FinishStep(queue, step, m_pending.kind);
    return TakeResult(1);
}

void CReplyDispatcher::DropEraseOfBlankSector(COrderQueue& queue) {
    auto it = queue.begin();
    if (it == queue.end()) return;
    for (++it; it != queue.end() && (*it)->m_bEraseIfNotBlank;) it = queue.erase(it);
}

int CReplyDispatcher::OnSectorNotBlank(COrderQueue& queue, const COrderObj& step,
                                       const SentRequest& request, const std::uint8_t* bytes,
                                       int length) {
    const std::vector<std::string> lines = ReplyLines(bytes, length);
    // The echo, the status, and after status 8 the offset and the content
    // of the first word that is not blank.
    if (lines.size() < 2 || lines[1] != "8")
        return -1;  // unreadable: sent again after the time-out
    if (lines.size() < 4) return -1;
    const std::string command(reinterpret_cast<const char*>(request.data.data()),
                              static_cast<std::size_t>(std::max(0, request.length - 1)));
    const std::string text = "blank check \"" + command + "\": not blank (word " + lines[3] +
                             " at offset " + lines[2] +
                             "); the sector is erased before it is written";
    Trace(text);
    FinishStep(queue, &step, request.kind);
    return 1;
}

void CReplyDispatcher::DropOtherEchoGroup(COrderQueue& queue, const COrderObj& step) {
    const int seen = step.m_bEchoSeen ? 1 : 0;
    RemoveSteps(queue, [seen, &step](const COrderObj& s) {
        return &s != &step && s.m_echoGroup < 2 && s.m_echoGroup != seen;
    });
}

void CReplyDispatcher::FinishStep(COrderQueue& queue, const COrderObj* step, StepKind kind) {
    auto isHead = [&queue, step]() { return !queue.empty() && queue.front().get() == step; };
    // Resend bookkeeping of RAM loads, then the step is done. Prepare,
    // erase, copy and RAM load are never resent as part of a load's lines.
    if (!m_bDataWrite && kind == StepKind::kWriteToRam) {
        m_bDataWrite = 1;
        m_resendList.clear();
    }
    if (m_bDataWrite) {
        if (kind == StepKind::kPrepare || kind == StepKind::kCopy) m_bDataWrite = 0;
        if (m_bDataWrite && !IsFlashCommand(kind) && isHead()) {
            m_resendList.push_back(CopyForResend(*step));
        }
    }
    if (isHead()) queue.pop_front();
    if (m_bDataWrite && kind == StepKind::kChecksum) m_resendList.clear();

    if (m_nProgressTotal > 0) {
        const double left = static_cast<double>(queue.size());
        const double done = (m_nProgressTotal - left) / m_nProgressTotal;
        const long value = static_cast<long>(done * 100 * 10000);
        // A resend puts more steps back than the total counted.
        m_out.progress = std::clamp(value, 0L, kProgressFull);
    }
}

bool CReplyDispatcher::IsChecksumStep(const COrderObj& step) const {
    return m_bDataWrite && step.m_kind == StepKind::kChecksum;
}

DispatchResult CReplyDispatcher::RetireDataLine(COrderQueue& queue) {
    if (queue.empty()) return TakeResult(0);
    const COrderObj* step = queue.front().get();
    Trace("data line echo missing or garbled: the block's checksum decides");
    FinishStep(queue, step, step->m_kind);
    return TakeResult(1);
}

int CReplyDispatcher::DecideChecksum(COrderQueue& queue, const std::uint8_t* bytes, int length) {
    COrderObj& step = *queue.front();
    const int n = EchoedLength(
        step.m_send.data(), std::clamp(step.m_nSendLen, 0, static_cast<int>(step.m_send.size())));
    // The checksum's own echo begins a line; the same digits inside the echo
    // of a data line do not count. The last such echo is this step's.
    const int echo = LastEchoAtLineStart(bytes, length, step.m_send.data(), n);
    // The verdict line: after the checksum's own echo or, when the echo is
    // not in the reply, on a line of its own. Else wait, and let the step
    // time-out end the run if none comes.
    const std::uint8_t* status = nullptr;
    if (echo >= 0) {
        if (!HasStatusLine(bytes + echo, length - echo)) return -1;
        status = AfterEchoLine(bytes + echo, bytes + length);
    } else {
        status = BareVerdict(bytes, length);
        if (status == nullptr) return -1;
        Trace("checksum echo not found: verdict taken from its own line");
    }
    const int statusLength = static_cast<int>(bytes + length - status);
    const bool accepted = echo >= 0 ? step.MatchReply(bytes + echo, length - echo) == 1
                                    : StartsWith(status, statusLength, "OK");
    if (accepted) {
        m_nResends = 0;
        FinishStep(queue, &step, step.m_kind);
        return 1;
    }
    if (!StartsWith(status, statusLength, "RESEND")) {
        // A garbled verdict: OK and RESEND leave the bootloader in different
        // states, and either guess could put wrong data into flash.
        Trace("checksum verdict unreadable: update stopped");
        EndRun(FAILURE_GENERAL);
        return -1;
    }
    ++m_nResendTotal;
    if (++m_nResends > kMaxResends) {
        Trace("checksum answered RESEND too often: update stopped");
        EndRun(FAILURE_GENERAL);
        return -1;
    }
    // The bootloader's sum differs (RESEND): the lines since the last
    // accepted checksum and the checksum itself go out again.
    m_resendList.push_back(CopyForResend(step));
    queue.pop_front();
    queue.splice(queue.begin(), m_resendList);
    m_resendList.clear();
    return 1;
}

int CReplyDispatcher::OnCompareRefused(COrderQueue& queue, const std::uint8_t* request,
                                       int requestLength, const std::uint8_t* reply, int length) {
    std::vector<std::string> lines = ReplyLines(reply, length);
    // lines[0] is the echo; the status follows, and after status 10 the
    // offset of the first difference.
    if (lines.size() < 2) return -1;
    const std::string& statusLine = lines[1];
    const bool readable = !statusLine.empty() && statusLine.size() <= 2 &&
                          statusLine.find_first_not_of("0123456789") == std::string::npos;
    const int status = readable ? std::atoi(statusLine.c_str()) : -1;
    if (status == kCodeReadProtectionEnabled) {
        // The old firmware's read protection holds until the next reset:
        // nothing in this run can be compared.
        m_bNotVerified = true;
        Trace(
            "verify: the chip's code read protection refuses the compare; "
            "the flash is NOT verified");
        RemoveSteps(queue, [](const COrderObj& s) { return s.m_kind == StepKind::kCompare; });
        return 1;
    }
    if (status == kCompareError && lines.size() < 3) return -1;  // the offset is still to come
    // Any other answer may be a status garbled on the line: a compare
    // changes nothing, so it is asked again a few times before the run ends.
    if (status != kCompareError && ++m_nCompareRetries <= kCompareRetries) {
        Trace("verify: the compare's answer was not 0 or 10; the compare is sent again");
        return 1;  // the same compare stays at the head and goes out again
    }

    unsigned flash = 0, ram = 0, count = 0;
    const std::string text(reinterpret_cast<const char*>(request),
                           static_cast<std::size_t>(requestLength));
    std::sscanf(text.c_str(), "M %u %u %u", &flash, &ram, &count);
    char message[160];
    if (status == kCompareError) {
        const unsigned offset = static_cast<unsigned>(std::strtoul(lines[2].c_str(), nullptr, 10));
        std::snprintf(message, sizeof message,
                      "Verify failed: the flash at 0x%08X differs from the image.", flash + offset);
    } else if (readable) {
        std::snprintf(message, sizeof message,
                      "Verify failed: the compare of the flash at 0x%08X (%u bytes) was answered "
                      "with status %d.",
                      flash, count, status);
    } else {
        std::snprintf(message, sizeof message,
                      "Verify failed: the answer to the compare of the flash at 0x%08X (%u bytes) "
                      "could not be read.",
                      flash, count);
    }
    m_strVerifyFailure = message;
    Trace(message);
    EndRun(FAILURE_VERIFY);
    return -1;
}

int CReplyDispatcher::OnQueryReply(COrderQueue& queue, COrderObj& step, const std::uint8_t* bytes,
                                   int length) {
    IspQueryAnswer answer = ParseQueryAnswer(step, bytes, length);
    if (!answer.complete) return -1;
    const SentRequest request = CopyRequest(&step);
    const bool read = step.m_kind == StepKind::kReadMemory;
    if (read && (answer.status < 0 || (answer.status == kIspSuccess && !answer.dataOk))) {
        // A block garbled on the way: the "OK" behind it ends the read as
        // the bootloader expects, and the same block is asked for again.
        if (++m_nReadRetries > kMaxResends) {
            Trace("read: the block came garbled too often: stopped");
            EndRun(FAILURE_GENERAL);
            return -1;
        }
        ++m_nResendTotal;
        Trace("read: the block's checksum does not match; it is read again");
        auto again = step.Clone();
        again->m_nReplyLines = step.m_nReplyLines;
        auto behindAck = std::next(queue.begin());
        if (behindAck != queue.end()) ++behindAck;
        queue.insert(behindAck, ReadAcknowledge());
        queue.insert(std::prev(behindAck), std::move(again));
        FinishStep(queue, &step, request.kind);
        return 1;
    }
    if (read && answer.status == kIspSuccess) m_nReadRetries = 0;
    const int asked = AskRun(DispatchAsk::kTakeAnswer, step, request, bytes, length);
    m_out.answer = std::move(answer);
    return asked;
}

void CReplyDispatcher::ApplyProbeEffect(COrderQueue& queue) {
    // A bootloader that answers at all needs no PLC-side preamble.
    m_out.stepTimeoutMs = 1000;
    RemoveSteps(queue, [](const COrderObj& s) { return IsPreamble(s.m_kind); });
}

// A bit flipped on the line turns the chip's number into one that no chip
// has; taken as it stands, the run would flash with a guessed layout and could
// leave old code in sectors it never erases. So an unknown number is asked
// for again, and only the same unknown number twice in a row is taken as a
// chip that the table does not know.
bool CReplyDispatcher::AskPartIdAgain(const SentRequest& request, const std::uint8_t* bytes,
                                      int length) {
    if (request.kind != StepKind::kPartId) return false;
    std::int32_t id = 0;
    if (!ParsePartId(bytes, length, &id)) id = 0;
    const bool confirmed = m_bUnknownPartIdSeen && m_nUnknownPartId == id;
    if (FindCpuId(id) != nullptr || confirmed) {
        m_bUnknownPartIdSeen = false;
        return false;
    }
    m_bUnknownPartIdSeen = true;
    m_nUnknownPartId = id;
    char text[96];
    std::snprintf(text, sizeof text, "part ID 0x%X names no known CPU: asked again",
                  static_cast<unsigned>(id));
    Trace(text);
    return true;
}

DispatchResult CReplyDispatcher::CompareCPUID(StepKind requestKind, const std::uint8_t* reply,
                                              int replyLength) {
    if (requestKind == StepKind::kPartId && reply != nullptr && replyLength > 0) {
        IdentifyCpu(reply, replyLength);
        m_out.ask = DispatchAsk::kIdentifyCpu;
    }
    return TakeResult(0);
}

void CReplyDispatcher::IdentifyCpu(const std::uint8_t* reply, int replyLength) {
    std::int32_t id = 0;
    // A reply without a number reads as 0: an unknown CPU.
    if (!ParsePartId(reply, replyLength, &id)) id = 0;
    m_nPartId = static_cast<std::uint32_t>(id);
    const CpuIdEntry* cpu = FindCpuId(id);

    char text[80];
    std::snprintf(text, sizeof text, "CompareCPUID: ID = 0x%X%s", static_cast<unsigned>(id),
                  cpu != nullptr ? cpu->suffix : kUnknownCpuSuffix);
    Trace(text);
    m_out.modelIndex = cpu != nullptr ? cpu->modelIndex : -1;
}
