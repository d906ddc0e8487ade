#pragma once
// An update's programming phase, built when the entry's queue has run dry:
// the image checked against the chip the bootloader named (its size, a raw
// binary's vector table, code read protection that would lock the chip for
// good), the programming queue built, and the work it holds counted for the
// whole-run progress. It returns what the session does; it never ends the
// run itself. Runs on the worker with the lock held.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "app/RunFacts.h"
#include "app/RunOptions.h"
#include "image/FirmwareImage.h"
#include "image/SectorLayout.h"
#include "link/OrderObj.h"

class CProgrammingQueue;

// The data bytes, RAM loads and copies of the programming queue as it was
// built, for the whole-run progress and for what a failed run wrote.
struct ProgramCounts {
    std::uint64_t bytes = 0;
    int writes = 0;
    bool compares = false;
    long long copyBytes = 0;
};

// The image refused before anything is erased: the failure posted (a
// FAILURE_* code) and its text (empty: the failure's own).
struct ProgrammingRefusal {
    int failure = 0;
    std::string text;
    bool Refused() const { return failure != 0; }
};

// What the queue is built for: the chip, the port and how the build's
// progress is told.
struct ProgrammingTarget {
    std::uint32_t partId = 0;
    bool skipFullErase = false;
    bool networkPort = false;
    std::function<void(long)> progress;  // percent x 10000
};

class ProgrammingRun {
  public:
    using TraceFn = std::function<void(const char*)>;
    ProgrammingRun(COrderQueue& queue, const CSectorLayout& layout, const CFirmwareImage& image,
                   CRunFactsStore& facts, TraceFn trace)
        : m_queue(queue),
          m_layout(layout),
          m_image(image),
          m_facts(facts),
          m_trace(std::move(trace)) {}

    // Checks the run's image `imageFile` for the chip and, when it passes,
    // builds the programming queue; the G command that starts the new
    // firmware at its end (start-after) into `startCommand`.
    ProgrammingRefusal Build(const RunOptions& request, const std::string& imageFile,
                             const ProgrammingTarget& target, std::string& startCommand);
    // The queue's data bytes and loads, counted once it is built.
    void CountWork();
    const ProgramCounts& Counts() const { return m_counts; }

  private:
    ProgrammingRefusal CheckImage(const RunOptions& request, const std::string& imageFile,
                                  std::uint32_t partId);
    // The image's code read protection word: false when it locks the chip
    // for good and that is not allowed.
    bool PassesBrickGuard(bool allowCrp);
    // A raw binary's vector table suits the CPU: empty, else the refusal.
    std::string RawVectorRefusal(const std::string& imageFile, std::uint32_t partId);
    void SetBlockSize(CProgrammingQueue& builder, int largeBlocks, bool networkPort);

    COrderQueue& m_queue;
    const CSectorLayout& m_layout;
    const CFirmwareImage& m_image;
    CRunFactsStore& m_facts;
    TraceFn m_trace;
    ProgramCounts m_counts;
};
