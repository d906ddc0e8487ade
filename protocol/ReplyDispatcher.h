#pragma once
// The reply dispatcher: decides whether the bytes received since the current
// step was sent answer it, removes finished steps, performs what an accepted
// reply implies for the queue and the run flags, and keeps the resend
// bookkeeping of RAM loads. It runs on the link worker and calls nothing
// above it: what the run must do (trace, progress, time-out, the end of the
// run, the image choice, the CPU's model and image, a question's answer) is
// returned to the worker as a DispatchResult.
#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "link/ExchangeLog.h"
#include "link/OrderObj.h"
#include "protocol/DispatchResult.h"
#include "protocol/IspQuery.h"

class CReplyDispatcher {
  public:
    // `bytes` are all bytes received since the current step (the head of
    // `queue`) was sent. The result's code: 1 when the current step is
    // finished (the worker sends the next head), -1 while it still waits, or
    // when the run must end, or while an ask is open; 0 when the queue is
    // empty. The bytes are noted in `exchangeLog` as received.
    //
    // A checksum line of a RAM load is decided by the bootloader's verdict
    // only: the line after its own echo (found at the start of a line, so
    // echoes of data lines may come before it). OK finishes it; RESEND puts
    // the block's lines in front again, at most kMaxResends times in a row;
    // any other verdict cannot be trusted either way and ends the run.
    DispatchResult OnReceive(COrderQueue& queue, CExchangeLog& exchangeLog,
                             const std::uint8_t* bytes, int length);

    // The run's answer to the ask OnReceive returned; each finishes the step
    // that asked (still the queue's head) and returns the rest of the effects.
    // The model read: the image choice and what the run decided with it.
    // Answered before the stop, the model read queued after the stop goes.
    DispatchResult FinishModelRead(COrderQueue& queue, const ModelReadAnswer& answer);
    // The CPU's image: `loaded` false ends the run (the run has already
    // emptied the queue then).
    DispatchResult FinishPartId(COrderQueue& queue, bool loaded);
    // The question's answer: `goesOn` false when the run ended it.
    DispatchResult FinishQuery(COrderQueue& queue, bool goesOn);

    // The current step is a data line of a RAM load whose echo is garbled or
    // missing: it is taken as sent (the bootloader echoes what it received,
    // so the echo says nothing the block's checksum verdict does not) and
    // finished like an accepted one. Never sent again on its own.
    // Returns its trace line and progress.
    DispatchResult RetireDataLine(COrderQueue& queue);
    // Whether `step` is a data line of a RAM load under way.
    bool IsDataLine(const COrderObj& step) const { return m_bDataWrite && step.m_nDataLen > 0; }
    // Whether `step` is the checksum line of a RAM load under way.
    bool IsChecksumStep(const COrderObj& step) const;

    // RESEND verdicts in a row after which a block is given up.
    static constexpr int kMaxResends = 8;

    // CPU identification from the "J" reply alone, outside a step: for the
    // part ID request, the part ID is kept and the result asks kIdentifyCpu
    // with its trace line (no step to finish); for any other request the
    // result asks nothing.
    DispatchResult CompareCPUID(StepKind requestKind, const std::uint8_t* reply, int replyLength);

    // Progress total: the queue length when it was last built.
    void SetProgressTotal(int total) { m_nProgressTotal = total; }
    int ProgressTotal() const { return m_nProgressTotal; }

    // A new ISP entry begins: clears skipFullErase and ispEraseReported, and
    // the data-write state a failed run may have left behind.
    void BeginIspEntry();
    void ClearResendList() { m_resendList.clear(); }

    bool SkipFullErase() const { return m_bSkipFullErase; }
    bool IspEraseReported() const { return m_bIspEraseReported; }
    int DataWriteFlag() const { return m_bDataWrite; }
    // The chip refused the compare (its code read protection is on): the
    // flash of this run is not verified.
    bool NotVerified() const { return m_bNotVerified; }
    // What a failed compare found, for the failure message.
    const std::string& VerifyFailure() const { return m_strVerifyFailure; }
    // Part identification of the last "J" reply (0 before one came).
    std::uint32_t PartId() const { return m_nPartId; }
    const COrderQueue& ResendList() const { return m_resendList; }
    // Blocks sent again since the entry began: RESEND verdicts on RAM loads
    // and reads asked again after a checksum that did not match.
    int ResendCount() const { return m_nResendTotal; }

  private:
    // What the current step sent, copied: the run's answer to an ask may
    // empty the queue before the step is finished.
    struct SentRequest {
        std::array<std::uint8_t, 1024> data{};
        int length = 0;
        StepKind kind = StepKind::kUntyped;
    };
    // The steps of OnReceive, in the order a reply is handled.
    int Dispatch(COrderQueue& queue, CExchangeLog& exchangeLog, const std::uint8_t* bytes,
                 int length);
    static SentRequest CopyRequest(const COrderObj* step);
    // The step's whole answer is there ("J" also needs the part number).
    static bool IsAnswerComplete(COrderObj* step, const std::uint8_t* bytes, int length);
    int OnNotAccepted(COrderQueue& queue, const COrderObj* step, const SentRequest& request,
                      const std::uint8_t* bytes, int length);
    int OnAccepted(COrderQueue& queue, COrderObj& step, const SentRequest& request,
                   const std::uint8_t* bytes, int length);
    // What an accepted step implies once nothing is left to ask, its removal
    // and the progress. Always 1.
    int CompleteAccepted(COrderQueue& queue, const COrderObj* step, StepKind kind);
    // The probe's answer told whether the bootloader was synchronised
    // already (its echo) or not ("Synchronized"): the entry steps meant for
    // the other case go.
    static void DropOtherEchoGroup(COrderQueue& queue, const COrderObj& step);
    // A part identification that names no known CPU, unless the same number
    // came the time before: true when "J" is to be asked again.
    bool AskPartIdAgain(const SentRequest& request, const std::uint8_t* bytes, int length);
    // Keeps the part ID of a "J" reply, traces it and names the CPU's model
    // table row for the kIdentifyCpu ask.
    void IdentifyCpu(const std::uint8_t* reply, int replyLength);
    // The end of an ask about the run's image (model read, part ID): the
    // step finished, or the run ended when there is no image.
    DispatchResult FinishImageAsk(COrderQueue& queue, bool hasImage);
    // The result asks the run for `ask` about `step`, which stays pending
    // until the matching Finish call. Always -1: the step waits.
    int AskRun(DispatchAsk ask, const COrderObj& step, const SentRequest& request,
               const std::uint8_t* reply, int replyLength);

    // A compare ("M") answered with a status other than 0. 1 when the run
    // goes on, -1 while the answer is incomplete or after the run ended.
    int OnCompareRefused(COrderQueue& queue, const std::uint8_t* request, int requestLength,
                         const std::uint8_t* reply, int length);
    // A blank check answered "sector not blank" (8, then the offset and the
    // content of the first word that is not): the erase queued behind it
    // stays. 1 when finished, -1 while the answer is incomplete.
    int OnSectorNotBlank(COrderQueue& queue, const COrderObj& step, const SentRequest& request,
                         const std::uint8_t* bytes, int length);
    // The sector at the head was blank: the erase queued behind it goes.
    static void DropEraseOfBlankSector(COrderQueue& queue);
    // The answer to a question step (IsQuery): -1 until it is whole, then
    // asked of the run; a read whose checksum does not match is asked again.
    int OnQueryReply(COrderQueue& queue, COrderObj& step, const std::uint8_t* bytes, int length);
    // Step time-out 1000 ms and every preamble step deleted.
    void ApplyProbeEffect(COrderQueue& queue);
    // The checksum verdict in `bytes`: 1 finished (OK, or the block queued
    // again), -1 still waiting or the run ended.
    int DecideChecksum(COrderQueue& queue, const std::uint8_t* bytes, int length);
    // Resend bookkeeping of an accepted step, its removal and the progress.
    void FinishStep(COrderQueue& queue, const COrderObj* step, StepKind kind);

    // The effects of the call under way, and handing them back with `code`.
    void Trace(std::string text) { m_out.traces.push_back(std::move(text)); }
    void EndRun(int reason) { m_out.failure = reason; }
    DispatchResult TakeResult(int code);

    DispatchResult m_out;
    // The step whose ask is open, and what it sent.
    const COrderObj* m_pendingStep = nullptr;
    SentRequest m_pending;
    int m_nProgressTotal = 0;
    int m_bDataWrite = 0;
    std::uint32_t m_nPartId = 0;
    bool m_bUnknownPartIdSeen = false;  // the last identification named no known CPU
    std::int32_t m_nUnknownPartId = 0;  // ... and this was its number
    bool m_bSkipFullErase = false;
    bool m_bIspEraseReported = false;
    bool m_bNotVerified = false;
    int m_nCompareRetries = 0;  // answers in a row to one compare that were not 0 or 10
    std::string m_strVerifyFailure;
    COrderQueue m_resendList;  // data lines sent since the last accepted checksum
    int m_nResends = 0;        // RESEND verdicts in a row
    int m_nResendTotal = 0;    // blocks sent again since the entry began
    int m_nReadRetries = 0;    // one read asked again in a row
};
