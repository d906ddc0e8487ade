// An update's programming phase: the image checked for the chip, the
// programming queue built and counted.
#include "app/ProgrammingRun.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "app/FirmwareStart.h"
#include "app/RunProgress.h"
#include "image/ImageCheck.h"
#include "image/VectorTable.h"
#include "protocol/CodeProtection.h"
#include "protocol/CpuId.h"
#include "protocol/Programming.h"
#include "protocol/UpdateStatus.h"
#include "protocol/WrittenFlash.h"

namespace {

std::string FileName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

}  // namespace

ProgrammingRefusal ProgrammingRun::Build(const RunOptions& request, const std::string& imageFile,
                                         const ProgrammingTarget& target,
                                         std::string& startCommand) {
    if (const ProgrammingRefusal refusal = CheckImage(request, imageFile, target.partId);
        refusal.Refused())
        return refusal;
    const std::vector<std::uint8_t> flash = WrittenFlash(m_image, m_layout);
    RecordWrittenFlash(m_facts, flash);
    m_facts.Update([](RunFacts& facts) { facts.flashChanged = true; });
    CProgrammingQueue builder(m_queue, m_layout);
    builder.SetVerify(request.verify);
    builder.SetTrace(m_trace);
    SetBlockSize(builder, request.largeBlocks, target.networkPort);
    if (const std::uint32_t low = builder.UnverifiedLowBytes(); low > 0) {
        char text[120];
        std::snprintf(text, sizeof text,
                      "verify: flash 0x00000000-0x%08X is not compared (the boot ROM maps its "
                      "vectors there)",
                      low - 1);
        m_trace(text);
    }
    builder.BuildProgrammingQueue(m_image, target.skipFullErase, target.progress);
    // Its last step starts the code just written (and compared).
    startCommand = request.operation.startAfter ? QueueGo(m_queue, m_layout, flash) : std::string();
    return {};
}

ProgrammingRefusal ProgrammingRun::CheckImage(const RunOptions& request,
                                              const std::string& imageFile, std::uint32_t partId) {
    const std::string refusal = ImageRefusal(m_image, FileName(imageFile), m_layout.FlashBytes(),
                                             "the " + CpuName(partId), "Nothing was erased.");
    if (!refusal.empty()) {
        m_trace(refusal.c_str());
        return {FAILURE_IMAGE_REFUSED, refusal};
    }
    if (request.checkRawVectors) {
        if (const std::string problem = RawVectorRefusal(imageFile, partId); !problem.empty()) {
            m_trace(problem.c_str());
            return {FAILURE_IMAGE_REFUSED, problem};
        }
    }
    if (!PassesBrickGuard(request.allowCrp)) return {FAILURE_CRP_REFUSED, {}};
    return {};
}

// Unset, the port decides: on a network port every wait for a reply costs a
// round trip, so the large loads and 4 KB copies are its default.
void ProgrammingRun::SetBlockSize(CProgrammingQueue& builder, int largeBlocks, bool networkPort) {
    const bool byPort = largeBlocks < 0;
    const bool large = byPort ? networkPort : largeBlocks != 0;
    builder.SetLargeBlocks(large);
    if (CSectorLayout used = m_layout; byPort && large) {
        used.SetLargeBlocks(true);
        if (used.LargeBlocks())
            m_trace(
                "RAM loads of up to 16 KB and 4 KB copies: the default on a network port "
                "(large_blocks=no or "
                "--no-large-blocks for 1 KB copies)");
    }
}

// An image whose word at 0x2FC locks the chip for good is refused unless the
// configuration allows it; the other protection patterns may be a maker's
// choice and are only traced.
bool ProgrammingRun::PassesBrickGuard(bool allowCrp) {
    std::vector<std::uint8_t> sector0(static_cast<std::size_t>(m_layout.SectorSize(0)), 0xFF);
    std::uint32_t address = 0;
    const int length =
        sector0.size() > kCrpWordAddress ? m_image.GetSectorImage(sector0.data(), &address, 0) : 0;
    const CrpPattern* crp = FindCrpPattern(CrpWordOfSector0(sector0.data(), length));
    if (crp == nullptr) return true;
    char text[200];
    const bool refuse = crp->permanent && !allowCrp;
    std::snprintf(text, sizeof text, "code read protection %s (0x%08X at 0x2FC) in the image: %s%s",
                  crp->name, crp->value, crp->effect, refuse ? "; refused" : "");
    m_trace(text);
    return !refuse;
}

// An image packed from a raw binary must start with a vector table for this CPU.
std::string ProgrammingRun::RawVectorRefusal(const std::string& imageFile, std::uint32_t partId) {
    const CpuMemory* cpu = FindCpuMemory(partId);
    std::vector<std::uint8_t> sector0(static_cast<std::size_t>(m_layout.SectorSize(0)), 0xFF);
    std::uint32_t address = 0;
    const int length = m_image.GetSectorImage(sector0.data(), &address, 0);
    const auto size = static_cast<std::size_t>(std::max(length, 0));
    const std::string problem = cpu != nullptr ? VectorTableProblem(sector0.data(), size, *cpu)
                                               : VectorTableProblemForAnyCpu(sector0.data(), size);
    if (problem.empty()) return {};
    return "Image refused: " + FileName(imageFile) + " does not look like firmware for the " +
           CpuName(partId) + ": " + problem +
           ". Nothing was erased. Give --raw-image-as-is to write it as it is.";
}

void ProgrammingRun::CountWork() {
    m_counts = {};
    for (const auto& step : m_queue) {
        m_counts.copyBytes += CopyBytes(*step);
        if (step->m_nDataLen > 0) m_counts.bytes += static_cast<std::uint64_t>(step->m_nDataLen);
        if (step->m_kind == StepKind::kWriteToRam) ++m_counts.writes;
        if (step->m_kind == StepKind::kCompare) m_counts.compares = true;
    }
}
