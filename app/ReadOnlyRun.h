#pragma once
// The operations that write nothing: read, verify only, detect and blank
// check, and the compare an update makes first (if-different). They share
// the update's entry; when the entry's queue runs dry Begin queues the
// operation's own questions, TakeAnswer keeps what the bootloader answered,
// and Finish judges it once those have run dry too. Each returns what the
// session does next; a read-only operation never ends the run itself. Runs on the
// worker with the lock held.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/RunFacts.h"
#include "app/RunOperation.h"
#include "app/RunResult.h"
#include "image/FirmwareImage.h"
#include "image/SectorLayout.h"
#include "link/ExchangeLog.h"
#include "link/OrderObj.h"
#include "protocol/IspQuery.h"

// What the session does after a step of a read-only operation.
struct ReadOnlyStep {
    enum class Next {
        kRunQueue,  // the queue holds the next steps: start the worker
        kSucceed,   // the run succeeded with `text`
        kFail,      // the run failed: `failure` posted, with `reason` and `text`
        kWrite,     // compare-first: the flash differs (`text`), the update follows
    };
    Next next = Next::kRunQueue;
    int failure = 0;  // a FAILURE_* code
    RunReason reason = RunReason::kNone;
    std::string text;
    // Compare-first: the flash equals the image; the G command queued to
    // restart the unit, if any.
    bool unchanged = false;
    std::string startCommand;
};

class ReadOnlyRun {
  public:
    using TraceFn = std::function<void(const char*)>;
    ReadOnlyRun(COrderQueue& queue, CExchangeLog& exchangeLog, const CSectorLayout& layout,
                const CFirmwareImage& image, CRunFactsStore& facts, TraceFn trace)
        : m_queue(queue),
          m_exchangeLog(exchangeLog),
          m_layout(layout),
          m_image(image),
          m_facts(facts),
          m_trace(std::move(trace)) {}

    // A new run: nothing compared, nothing read.
    void Reset();
    // The entry ran dry: the operation's steps queued for the CPU `partId`;
    // `imageName` is the image a verify-only compares with. `compareFirst`:
    // the verify-only is an update's compare before it writes (if-different).
    ReadOnlyStep Begin(const OperationRequest& request, std::uint32_t partId,
                       const std::string& imageName, bool compareFirst);
    // The answer to a question step (K, N, I, R): false when it ends the run
    // (`failed` says how).
    bool TakeAnswer(const COrderObj& step, const IspQueryAnswer& answer, ReadOnlyStep& failed);
    // The operation's steps ran dry: its judgement, or the restart that
    // comes before it.
    ReadOnlyStep Finish(std::uint32_t partId, const std::string& imageName);

  private:
    void ReadWords(std::uint32_t start, std::uint32_t end);
    ReadOnlyStep BeginVerify(std::uint32_t partId, const std::string& imageName);
    bool TakeBlankAnswer(const IspQueryAnswer& answer, ReadOnlyStep& failed);
    bool TakeReadAnswer(const COrderObj& step, const IspQueryAnswer& answer, ReadOnlyStep& failed);
    // Detect: queue the restart of the firmware, or say why it stays in the
    // bootloader; `vectorsRead` when the vector table could be read.
    void DecideRestart(bool vectorsRead);
    ReadOnlyStep FinishVerify(const std::string& imageName);
    ReadOnlyStep FinishCompareFirst(const ReadOnlyStep& compared, const std::string& image);
    // Verify-only with start-after: queues the restart of a firmware that
    // was running; false when it stays in the bootloader.
    bool RestartAfterCompare(bool same);
    void EmptyQueues();

    COrderQueue& m_queue;
    CExchangeLog& m_exchangeLog;
    const CSectorLayout& m_layout;
    const CFirmwareImage& m_image;
    CRunFactsStore& m_facts;
    TraceFn m_trace;

    OperationRequest m_request;
    bool m_bComparingFirst = false;
    // Verify-only with start-after: the restart runs, then the compare's end.
    bool m_bStartingAfterCompare = false;
    ReadOnlyStep m_compareEnd;
    // Bytes read: from m_nReadBase on, for m_readData.size() bytes.
    std::uint32_t m_nReadBase = 0;
    std::vector<std::uint8_t> m_readData;
    // Verify-only: the bytes an update writes, from flash address 0.
    std::vector<std::uint8_t> m_expectedFlash;
    // Blank check: the first word that is not erased (its address), if any.
    bool m_bBlankChecked = false;
    bool m_bNotBlank = false;
    std::uint32_t m_nNotBlankAddress = 0;
    std::uint32_t m_nNotBlankWord = 0;
};
