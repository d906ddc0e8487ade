// The operations that write nothing, and the compare before an update. Read,
// verify only and detect read the flash (whole words, as the bootloader
// reads nothing else); blank check asks the bootloader; each is judged from
// what came back once its steps have run dry.
#include "app/ReadOnlyRun.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>

#include "app/FirmwareStart.h"
#include "image/ImageCheck.h"
#include "protocol/CpuId.h"
#include "protocol/Programming.h"
#include "protocol/UpdateStatus.h"
#include "protocol/WrittenFlash.h"

namespace {

constexpr const char kReadProtectedText[] =
    "Read refused: the chip's code read protection is on (the bootloader answers 19, "
    "CODE_READ_PROTECTION_ENABLED, to every read), so its flash cannot be read or compared "
    "through the serial bootloader. Nothing was changed.";

// Bytes of the vector table that decide whether the boot ROM starts the code.
constexpr std::uint32_t kVectorBytes = 32;

std::string Format(const char* format, auto... values) {
    char text[400];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

int SectorOfAddress(const CSectorLayout& layout, std::uint32_t address) {
    for (int sector = 0; sector <= layout.LastSector(); ++sector) {
        const std::uint32_t start = layout.SectorAddress(sector);
        if (address >= start &&
            address - start < static_cast<std::uint32_t>(layout.SectorSize(sector)))
            return sector;
    }
    return -1;
}

// "12345678-9ABCDEF0-..." from the four decimal words of "N"; empty when one
// is not a number.
std::string UniqueIdText(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        if (word.empty() || word.size() > 10 ||
            word.find_first_not_of("0123456789") != std::string::npos)
            return {};
        const unsigned long long value = std::strtoull(word.c_str(), nullptr, 10);
        if (value > 0xFFFFFFFFull) return {};
        if (!text.empty()) text += '-';
        text += Format("%08X", static_cast<unsigned>(value));
    }
    return text;
}

ReadOnlyStep Done(std::string text) {
    ReadOnlyStep step;
    step.next = ReadOnlyStep::Next::kSucceed;
    step.text = std::move(text);
    return step;
}

ReadOnlyStep Failed(RunReason reason, std::string text, int failure = FAILURE_OPERATION) {
    ReadOnlyStep step;
    step.next = ReadOnlyStep::Next::kFail;
    step.failure = failure;
    step.reason = reason;
    step.text = std::move(text);
    return step;
}

bool IsFailure(const ReadOnlyStep& step) { return step.next == ReadOnlyStep::Next::kFail; }

// Read: the asked range (or all that was read) into the user's file.
ReadOnlyStep SaveRead(const OperationRequest& request, std::uint32_t base,
                      const std::vector<std::uint8_t>& data, const std::string& chip) {
    const std::uint32_t start = request.hasRange ? request.rangeStart : 0;
    const std::uint32_t end =
        request.hasRange ? request.rangeEnd : base + static_cast<std::uint32_t>(data.size());
    std::ofstream out(request.readFile, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()) + (start - base),
              static_cast<std::streamsize>(end - start));
    out.close();
    if (!out)
        return Failed(RunReason::kFileNotWritten,
                      "Read done, but " + request.readFile + " cannot be written.");
    return Done(Format("Read Succeed: 0x%08X-0x%08X (%u bytes) of the %s's flash saved to %s.",
                       start, end - 1, end - start, chip.c_str(), request.readFile.c_str()));
}

// Verify-only: the flash read against what an update would write. The
// lowest bytes read back as the boot ROM's own vectors on a real chip,
// whatever the flash holds: they are not judged, as in the update's own
// compare.
ReadOnlyStep JudgeVerifyOnly(const std::vector<std::uint8_t>& read,
                             const std::vector<std::uint8_t>& expected, const CSectorLayout& layout,
                             const std::string& image) {
    const std::size_t size = expected.size();
    const std::size_t low = std::min<std::size_t>(BootRomMappedBytes(layout), size);
    std::size_t at = low;
    while (at < size && read[at] == expected[at]) ++at;
    if (at != size)
        return Failed(RunReason::kChipAnswer,
                      Format("Verify failed: the flash differs from the image %s at 0x%08X (chip "
                             "0x%02X, image 0x%02X); 0x%08X-0x%08X compared.",
                             image.c_str(), static_cast<unsigned>(at), read[at], expected[at],
                             static_cast<unsigned>(low), static_cast<unsigned>(size - 1)));
    return Done(
        Format("Verify Succeed: the flash 0x%08X-0x%08X (%u bytes) equals what an update with "
               "%s writes; 0x00000000-0x%08X is not compared (the boot ROM maps its vectors "
               "there). Nothing was erased or written.",
               static_cast<unsigned>(low), static_cast<unsigned>(size - 1),
               static_cast<unsigned>(size - low), image.c_str(), static_cast<unsigned>(low - 1)));
}

// Blank check: the first word in use, if the check found one.
ReadOnlyStep JudgeBlankCheck(bool checked, bool notBlank, std::uint32_t address, std::uint32_t word,
                             const CSectorLayout& layout, const std::string& chip) {
    const int last = layout.LastSector();
    if (!checked) return Failed(RunReason::kNoAnswer, "Blank check failed: no answer was read.");
    if (notBlank)
        return Failed(RunReason::kChipAnswer,
                      Format("Not blank: the flash holds 0x%08X at 0x%08X (sector %d of 0-%d); "
                             "everything before it is erased.",
                             word, address, SectorOfAddress(layout, address), last));
    return Done(
        Format("Blank Check Succeed: the whole flash of the %s is blank (sectors 0-%d, %u bytes).",
               chip.c_str(), last, layout.FlashBytes()));
}

}  // namespace

const char* RunOperationName(RunOperation operation) {
    switch (operation) {
        case RunOperation::Update:
            return "update";
        case RunOperation::Read:
            return "read";
        case RunOperation::VerifyOnly:
            return "verify-only";
        case RunOperation::Detect:
            return "detect";
        case RunOperation::BlankCheck:
            return "blank-check";
        case RunOperation::CheckVersion:
            return "check-version";
    }
    return "update";
}

void ReadOnlyRun::Reset() {
    m_request = {};
    m_bComparingFirst = false;
    m_bStartingAfterCompare = false;
    m_compareEnd = {};
}

void ReadOnlyRun::EmptyQueues() {
    m_queue.clear();
    m_exchangeLog.clear();
}

void ReadOnlyRun::ReadWords(std::uint32_t start, std::uint32_t end) {
    m_nReadBase = start & ~3u;
    const std::uint32_t last = (end + 3) & ~3u;
    m_readData.assign(last - m_nReadBase, 0xFF);
    AppendReadMemory(m_queue, m_nReadBase, last - m_nReadBase);
}

ReadOnlyStep ReadOnlyRun::Begin(const OperationRequest& request, std::uint32_t partId,
                                const std::string& imageName, bool compareFirst) {
    m_request = request;
    m_bComparingFirst = compareFirst;
    m_readData.clear();
    m_expectedFlash.clear();
    m_bBlankChecked = false;
    m_bNotBlank = false;
    const std::uint32_t flashBytes = m_layout.FlashBytes();
    switch (request.operation) {
        case RunOperation::Update:
            break;
        case RunOperation::Read: {
            const std::uint32_t start = request.hasRange ? request.rangeStart : 0;
            const std::uint32_t end = request.hasRange ? request.rangeEnd : flashBytes;
            if (end > flashBytes)
                return Failed(RunReason::kChipAnswer,
                              Format("Read refused: --range ends at 0x%08X, but the %s has %u "
                                     "bytes of flash (0x00000000-0x%08X). Nothing was read.",
                                     end, CpuName(partId).c_str(), flashBytes, flashBytes - 1));
            ReadWords(start, end);
            break;
        }
        case RunOperation::VerifyOnly:
            return BeginVerify(partId, imageName);
        case RunOperation::Detect:
            // The vector table says whether the flash holds code the boot ROM
            // starts, and where a Cortex-M part's code begins.
            ReadWords(0, kVectorBytes);
            break;
        case RunOperation::BlankCheck:
            m_queue.push_back(BlankCheckQuery(0, m_layout.LastSector()));
            break;
        case RunOperation::CheckVersion:
            break;  // ends at the model read, never in the bootloader
    }
    return {};
}

ReadOnlyStep ReadOnlyRun::BeginVerify(std::uint32_t partId, const std::string& imageName) {
    const std::string refusal =
        ImageRefusal(m_image, std::filesystem::path(imageName).filename().string(),
                     m_layout.FlashBytes(), "the " + CpuName(partId), "Nothing was compared.");
    if (!refusal.empty()) return Failed(RunReason::kImageRefused, refusal, FAILURE_IMAGE_REFUSED);
    m_expectedFlash = WrittenFlash(m_image, m_layout);
    RecordWrittenFlash(m_facts, m_expectedFlash);
    ReadWords(0, static_cast<std::uint32_t>(m_expectedFlash.size()));
    return {};
}

bool ReadOnlyRun::TakeAnswer(const COrderObj& step, const IspQueryAnswer& answer,
                             ReadOnlyStep& failed) {
    const std::vector<std::string>& values = answer.values;
    switch (step.m_kind) {
        case StepKind::kBootCode:
            if (answer.status == kIspSuccess)
                m_facts.Update(
                    [&](RunFacts& facts) { facts.bootCode = values[0] + "." + values[1]; });
            else
                m_trace(
                    Format("boot code version: answered with status %d", answer.status).c_str());
            return true;
        case StepKind::kSerialNumber: {
            const std::string id = answer.status == kIspSuccess ? UniqueIdText(values) : "";
            if (!id.empty())
                m_facts.Update([&](RunFacts& facts) { facts.uniqueId = id; });
            else
                m_trace(Format("serial number: none (status %d; the LPC23xx has no N command)",
                               answer.status)
                            .c_str());
            return true;
        }
        case StepKind::kBlankCheck:
            return TakeBlankAnswer(answer, failed);
        case StepKind::kReadMemory:
            return TakeReadAnswer(step, answer, failed);
        default:
            return true;
    }
}

bool ReadOnlyRun::TakeBlankAnswer(const IspQueryAnswer& answer, ReadOnlyStep& failed) {
    if (answer.status != kIspSuccess && answer.status != kIspSectorNotBlank) {
        failed =
            Failed(RunReason::kNoAnswer,
                   Format("Blank check failed: the bootloader answered status %d.", answer.status));
        return false;
    }
    m_bBlankChecked = true;
    m_bNotBlank = answer.status == kIspSectorNotBlank;
    if (m_bNotBlank) {
        // Offsets count from the first sector checked, which is 0.
        m_nNotBlankAddress =
            static_cast<std::uint32_t>(std::strtoul(answer.values[0].c_str(), nullptr, 10));
        m_nNotBlankWord =
            static_cast<std::uint32_t>(std::strtoul(answer.values[1].c_str(), nullptr, 10));
    }
    return true;
}

bool ReadOnlyRun::TakeReadAnswer(const COrderObj& step, const IspQueryAnswer& answer,
                                 ReadOnlyStep& failed) {
    const bool detect = m_request.operation == RunOperation::Detect;
    if (answer.status == kIspReadProtected && detect) {
        // No data phase follows: the acknowledgement behind it goes too.
        if (m_queue.size() >= 2) m_queue.erase(std::next(m_queue.begin()));
        DecideRestart(false);
        return true;
    }
    if (answer.status == kIspReadProtected) {
        failed = Failed(RunReason::kChipAnswer, kReadProtectedText);
        return false;
    }
    if (answer.status != kIspSuccess) {
        failed = Failed(
            RunReason::kNoAnswer,
            Format("Read failed: the bootloader answered status %d to a read.", answer.status));
        return false;
    }
    std::uint32_t address = 0, count = 0;
    ReadRequest(step, &address, &count);
    const std::size_t at = address - m_nReadBase;
    if (address >= m_nReadBase && at + answer.data.size() <= m_readData.size())
        std::copy(answer.data.begin(), answer.data.end(),
                  m_readData.begin() + static_cast<long>(at));
    if (detect && address == 0) DecideRestart(true);
    return true;
}

// Detect: restart the firmware that was running, when the flash allows it;
// otherwise the PLC stays in its bootloader, and the facts say why.
void ReadOnlyRun::DecideRestart(bool vectorsRead) {
    const bool wasRunning = m_facts.Get().modelRead;
    const bool arm7 = m_layout.LastSector() == 10;
    const bool valid = vectorsRead && VectorChecksumValid(m_readData);
    std::string left;
    bool started = false;
    if (m_request.stayInBootloader) {
        left = "its bootloader (--stay-in-bootloader)";
    } else if (!wasRunning) {
        left = "its bootloader, where it was found (no firmware answered)";
    } else if (vectorsRead && !valid) {
        left =
            "its bootloader: the flash holds no code the boot ROM starts (vector checksum invalid)";
    } else if (arm7 || vectorsRead) {
        left = "its firmware, restarted with " + QueueGo(m_queue, m_layout, m_readData);
        started = true;
    } else {
        left =
            "its bootloader: code read protection hides the reset vector; power-cycle the PLC to "
            "restart its firmware";
    }
    m_facts.Update([&](RunFacts& facts) {
        facts.leftIn = left;
        facts.started = started;
        facts.codeValid = vectorsRead ? (valid ? 1 : 0) : -1;
    });
}

ReadOnlyStep ReadOnlyRun::Finish(std::uint32_t partId, const std::string& imageName) {
    if (m_bStartingAfterCompare) {
        // The firmware's start ran: the compare's own end follows.
        m_bStartingAfterCompare = false;
        return m_compareEnd;
    }
    const std::string chip = CpuName(partId);
    switch (m_request.operation) {
        case RunOperation::Update:
            break;
        case RunOperation::Read:
            return SaveRead(m_request, m_nReadBase, m_readData, chip);
        case RunOperation::VerifyOnly:
            return FinishVerify(imageName);
        case RunOperation::Detect:
            return Done("Detect Succeed: the PLC is left in " + m_facts.Get().leftIn + ".");
        case RunOperation::BlankCheck:
            return JudgeBlankCheck(m_bBlankChecked, m_bNotBlank, m_nNotBlankAddress,
                                   m_nNotBlankWord, m_layout, chip);
        case RunOperation::CheckVersion:
            break;
    }
    return {};
}

ReadOnlyStep ReadOnlyRun::FinishVerify(const std::string& imageName) {
    const std::string image = std::filesystem::path(imageName).filename().string();
    const ReadOnlyStep end = JudgeVerifyOnly(m_readData, m_expectedFlash, m_layout, image);
    const bool same = !IsFailure(end);
    if (m_bComparingFirst) return FinishCompareFirst(end, image);
    m_facts.Update([same](RunFacts& facts) {
        facts.verify = same ? RunFacts::Verify::Passed : RunFacts::Verify::Failed;
    });
    if (m_request.startAfter && RestartAfterCompare(same)) {
        m_compareEnd = end;
        m_bStartingAfterCompare = true;
        return {};
    }
    return end;
}

// Once the compare before an update has been judged: a difference goes on
// to the update; an equal flash ends the run with nothing erased or
// written, and a firmware that was running runs again.
ReadOnlyStep ReadOnlyRun::FinishCompareFirst(const ReadOnlyStep& compared,
                                             const std::string& image) {
    m_bComparingFirst = false;
    ReadOnlyStep step;
    if (IsFailure(compared)) {
        m_facts.Update([](RunFacts& facts) { facts.verify = RunFacts::Verify::NotDone; });
        step.next = ReadOnlyStep::Next::kWrite;
        step.text = compared.text;
        return step;
    }
    const bool wasRunning = m_facts.Get().modelRead;
    EmptyQueues();
    if (wasRunning || m_request.startAfter)
        step.startCommand = QueueGo(m_queue, m_layout, m_expectedFlash);
    m_facts.Update([](RunFacts& facts) {
        facts.unchanged = true;
        facts.verify = RunFacts::Verify::Passed;
    });
    step.unchanged = true;
    step.text = "Unchanged: the flash already holds " + image + "; nothing was erased or written.";
    step.next = m_queue.empty() ? ReadOnlyStep::Next::kSucceed : ReadOnlyStep::Next::kRunQueue;
    return step;
}

// Once a verify-only compare has been judged: a firmware that was running
// runs again, from the image's vectors when the flash equals it, else from
// the vectors read when they hold code the boot ROM starts.
bool ReadOnlyRun::RestartAfterCompare(bool same) {
    std::string left = "its bootloader, where it was found (no firmware answered)";
    std::string go;
    if (m_facts.Get().modelRead) {
        EmptyQueues();
        if (same || VectorChecksumValid(m_readData))
            go = QueueGo(m_queue, m_layout, same ? m_expectedFlash : m_readData);
        left = go.empty() ? "its bootloader: the flash holds no code the boot ROM starts "
                            "(vector checksum invalid)"
                          : "its firmware, restarted with " + go;
    }
    m_facts.Update([&](RunFacts& facts) {
        facts.leftIn = left;
        facts.started = !go.empty();
    });
    return !go.empty();
}
