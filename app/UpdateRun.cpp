// The update run's programming phase on the worker: the image load after CPU
// identification, the guard against an image that locks the chip, the
// programming queue, and the record of what it writes.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "app/UpdateSession.h"
#include "image/ImageCheck.h"
#include "image/VectorTable.h"
#include "link/CommunicationObj.h"
#include "platform/Sha256.h"
#include "protocol/CodeProtection.h"
#include "protocol/CpuId.h"
#include "protocol/Programming.h"
#include "protocol/UpdateStatus.h"
#include "protocol/WrittenFlash.h"

// Runs on the worker with the lock held, before anything is erased. An
// image whose word at 0x2FC locks the chip for good is refused unless the
// configuration allows it; the other protection patterns may be a maker's
// choice and are only traced.
bool UpdateSession::PassesBrickGuard() {
    std::vector<std::uint8_t> sector0(static_cast<std::size_t>(m_layout.SectorSize(0)), 0xFF);
    std::uint32_t address = 0;
    const int length =
        sector0.size() > kCrpWordAddress ? m_image.GetSectorImage(sector0.data(), &address, 0) : 0;
    const CrpPattern* crp = FindCrpPattern(CrpWordOfSector0(sector0.data(), length));
    if (crp == nullptr) return true;
    char text[200];
    const bool refuse = crp->permanent && !m_app.m_bAllowCrp;
    std::snprintf(text, sizeof text, "code read protection %s (0x%08X at 0x2FC) in the image: %s%s",
                  crp->name, crp->value, crp->effect, refuse ? "; refused" : "");
    Trace(text);
    return !refuse;
}

// Runs on the worker with the lock held, before anything is erased: an image
// packed from a raw binary must start with a vector table for this CPU.
bool UpdateSession::PassesRawVectorCheck() {
    if (!m_runOptions.checkRawVectors) return true;
    const CpuMemory* cpu = FindCpuMemory(static_cast<std::uint32_t>(m_dispatcher.PartId()));
    std::vector<std::uint8_t> sector0(static_cast<std::size_t>(m_layout.SectorSize(0)), 0xFF);
    std::uint32_t address = 0;
    const int length = m_image.GetSectorImage(sector0.data(), &address, 0);
    const auto size = static_cast<std::size_t>(std::max(length, 0));
    const std::string problem = cpu != nullptr ? VectorTableProblem(sector0.data(), size, *cpu)
                                               : VectorTableProblemForAnyCpu(sector0.data(), size);
    if (problem.empty()) return true;
    m_strRunFailure =
        "Image refused: " + std::filesystem::path(m_app.m_strImageFile).filename().string() +
        " does not look like firmware for the " + CpuName(m_dispatcher.PartId()) + ": " + problem +
        ". Nothing was erased. Give --raw-image-as-is to write it as it is.";
    Trace(m_strRunFailure.c_str());
    return false;
}

// Runs on the worker with the lock held, when the entry queue has run dry.
void UpdateSession::OnButtonUpdate() {
    EmptyQueues();
    m_dispatcher.ClearResendList();
    if (m_bNoModelImage) {
        Trace("no image: the PLC answered as a bootloader, so its model was not read");
        EndRunWithFailure(FAILURE_NO_MODEL);
        return;
    }
    const std::string refusal = ImageRefusal(
        m_image, std::filesystem::path(m_app.m_strImageFile).filename().string(),
        m_layout.FlashBytes(), "the " + CpuName(m_dispatcher.PartId()), "Nothing was erased.");
    if (!refusal.empty()) {
        m_strRunFailure = refusal;
        Trace(refusal.c_str());
        EndRunWithFailure(FAILURE_IMAGE_REFUSED);
        return;
    }
    if (!PassesRawVectorCheck()) {
        EndRunWithFailure(FAILURE_IMAGE_REFUSED);
        return;
    }
    if (!PassesBrickGuard()) {
        EndRunWithFailure(FAILURE_CRP_REFUSED);
        return;
    }
    const std::vector<std::uint8_t> flash = WrittenFlash(m_image, m_layout);
    RecordWrittenFlash(flash);
    m_app.m_runFacts.Update([](RunFacts& facts) { facts.flashChanged = true; });
    CProgrammingQueue builder(m_queue, m_layout);
    builder.SetVerify(m_app.m_bVerify != 0);
    builder.SetTrace([this](const char* text) { Trace(text); });
    // Unset, the port decides: on a network port every wait for a reply
    // costs a round trip, so the 4 KB loads and copies are its default.
    const bool byPort = m_app.m_bLargeBlocks < 0;
    const bool large = byPort ? m_pComm && m_pComm->IsNetworkPort() : m_app.m_bLargeBlocks != 0;
    builder.SetLargeBlocks(large);
    if (CSectorLayout used = m_layout; byPort && large) {
        used.SetLargeBlocks(true);
        if (used.LargeBlocks())
            Trace(
                "4 KB RAM loads and copies: the default on a network port (large_blocks=no or "
                "--no-large-blocks for 1 KB copies)");
    }
    if (const std::uint32_t low = builder.UnverifiedLowBytes(); low > 0) {
        char text[120];
        std::snprintf(text, sizeof text,
                      "verify: flash 0x00000000-0x%08X is not compared (the boot ROM maps its "
                      "vectors there)",
                      low - 1);
        Trace(text);
    }
    builder.BuildProgrammingQueue(m_image, m_dispatcher.SkipFullErase(),
                                  [this](long value) { PostStatus(STATUS_PROGRESS, value); });
    QueueStartAfter(flash);
    m_app.m_timeout = 1000;
    m_dispatcher.SetProgressTotal(static_cast<int>(m_queue.size()));
    CountProgramWork();
    m_bProgramming = true;
    NotePhase();
    StartWorker();
}

void UpdateSession::RecordWrittenFlash(const std::vector<std::uint8_t>& flash) {
    platform::Sha256Digest digest{};
    const bool hashed = platform::Sha256(flash.data(), flash.size(), digest);
    m_app.m_runFacts.Update([&](RunFacts& facts) {
        facts.writtenBytes = static_cast<long long>(flash.size());
        facts.writtenSha256 = hashed ? platform::Sha256Hex(digest) : std::string();
    });
}

void UpdateSession::CountProgramWork() {
    m_bWritingSeen = false;
    m_nProgramBytes = 0;
    m_nProgramWrites = 0;
    m_bProgramCompares = false;
    m_nProgramCopyBytes = 0;
    for (const auto& step : m_queue) {
        m_nProgramCopyBytes += CopyBytes(*step);
        if (step->m_nDataLen > 0) m_nProgramBytes += static_cast<std::uint64_t>(step->m_nDataLen);
        if (step->m_kind == StepKind::kWriteToRam) ++m_nProgramWrites;
        if (step->m_kind == StepKind::kCompare) m_bProgramCompares = true;
    }
}

void UpdateSession::EmptyQueues() {
    m_queue.clear();
    m_exchangeLog.clear();
}

void UpdateSession::EmptyRunLists() {
    EmptyQueues();
    m_image.Clear();
    m_dispatcher.ClearResendList();
}

void UpdateSession::ApplyModelSelection() {
    m_nLastSector = m_modelTable.LastSectorFor(m_app.m_nModelIndex, m_nLastSector);
    m_layout.SetupSectorLayout(m_nLastSector);
}

// Runs on the worker (inside the reply dispatcher) with the lock held.
bool UpdateSession::LoadImageForRun() {
    m_app.m_runFacts.Update([this](RunFacts& facts) {
        facts.cpuRead = true;
        facts.partId = m_dispatcher.PartId();
    });
    m_status.PostStatus(STATUS_STEP_UPDATE, 0);
    if (!OperationNeedsImage()) return true;
    if (m_app.m_strImageFile.empty() && !m_app.m_runFacts.Get().modelRead) {
        // A chip that answered as a bootloader named no model, and no image
        // was given: the run ends with its own message before any erase.
        m_bNoModelImage = true;
        return true;
    }
    bool loaded = false;
    try {
        loaded = m_image.LoadImage(m_app.GetImagePath(), m_layout) == 1;
        if (!loaded) KeepRunMessage(m_image.LoadError());
    } catch (const std::exception&) {
        KeepRunMessage({"Open file error!", "Error", platform::MessageIcon::Error});
        loaded = false;
    }
    if (loaded) return true;
    TicksOff();
    EmptyRunLists();
    return false;
}
