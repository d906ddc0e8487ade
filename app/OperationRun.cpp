// The console's operations besides the update: read, verify only, detect and
// blank check. They share the update's entry (stop the PLC, read its model,
// restart it into the bootloader, synchronise, identify the CPU, read the
// boot code version and serial number); when the entry's queue runs dry,
// BeginOperation queues the operation's own questions, and FinishOperation
// judges their answers once those have run dry too.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>

#include "app/UpdateSession.h"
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

std::uint32_t WordAt(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// "12345678-9ABCDEF0-..." from the four decimal words of "N"; empty when one
// is not a number.
int SectorOfAddress(const CSectorLayout& layout, std::uint32_t address) {
    for (int sector = 0; sector <= layout.LastSector(); ++sector) {
        const std::uint32_t start = layout.SectorAddress(sector);
        if (address >= start &&
            address - start < static_cast<std::uint32_t>(layout.SectorSize(sector)))
            return sector;
    }
    return -1;
}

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
    }
    return "update";
}

bool UpdateSession::OperationNeedsImage() const {
    return m_operation.operation == RunOperation::Update ||
           m_operation.operation == RunOperation::VerifyOnly;
}

// Runs on the worker with the lock held, when the entry queue has run dry.
void UpdateSession::BeginOperation() {
    EmptyQueues();
    m_dispatcher.ClearResendList();
    m_readData.clear();
    m_expectedFlash.clear();
    m_bBlankChecked = false;
    m_bNotBlank = false;
    const std::string chip = "the " + CpuName(m_dispatcher.PartId());
    const std::uint32_t flashBytes = m_layout.FlashBytes();
    auto fail = [this](RunReason reason, const std::string& text) {
        m_operationFailure = reason;
        m_strRunFailure = text;
        Trace(text.c_str());
        EndRunWithFailure(FAILURE_OPERATION);
    };
    // A read covers whole words: the bootloader reads nothing else.
    auto readWords = [this](std::uint32_t start, std::uint32_t end) {
        m_nReadBase = start & ~3u;
        const std::uint32_t last = (end + 3) & ~3u;
        m_readData.assign(last - m_nReadBase, 0xFF);
        AppendReadMemory(m_queue, m_nReadBase, last - m_nReadBase);
    };

    switch (m_operation.operation) {
        case RunOperation::Update:
            return;
        case RunOperation::Read: {
            const std::uint32_t start = m_operation.hasRange ? m_operation.rangeStart : 0;
            const std::uint32_t end = m_operation.hasRange ? m_operation.rangeEnd : flashBytes;
            if (end > flashBytes) {
                fail(RunReason::kChipAnswer,
                     Format("Read refused: --range ends at 0x%08X, but %s has %u bytes of flash "
                            "(0x00000000-0x%08X). Nothing was read.",
                            end, chip.c_str(), flashBytes, flashBytes - 1));
                return;
            }
            readWords(start, end);
            break;
        }
        case RunOperation::VerifyOnly: {
            if (m_bNoModelImage) {
                Trace("no image: the PLC answered as a bootloader, so its model was not read");
                EndRunWithFailure(FAILURE_NO_MODEL);
                return;
            }
            const std::string refusal = ImageRefusal(
                m_image, std::filesystem::path(m_app.m_strImageFile).filename().string(),
                flashBytes, chip, "Nothing was compared.");
            if (!refusal.empty()) {
                m_strRunFailure = refusal;
                Trace(refusal.c_str());
                EndRunWithFailure(FAILURE_IMAGE_REFUSED);
                return;
            }
            m_expectedFlash = WrittenFlash(m_image, m_layout);
            RecordWrittenFlash(m_expectedFlash);
            readWords(0, static_cast<std::uint32_t>(m_expectedFlash.size()));
            break;
        }
        case RunOperation::Detect:
            // The vector table says whether the flash holds code the boot ROM
            // starts, and where a Cortex-M part's code begins.
            readWords(0, kVectorBytes);
            break;
        case RunOperation::BlankCheck:
            m_queue.push_back(BlankCheckQuery(0, m_layout.LastSector()));
            break;
    }
    m_app.m_timeout = 1000;
    m_dispatcher.SetProgressTotal(static_cast<int>(m_queue.size()));
    m_bProgramming = true;
    NotePhase();
    StartWorker();
}

int UpdateSession::TakeQueryAnswer(const COrderObj& step, const IspQueryAnswer& answer) {
    const std::vector<std::string>& values = answer.values;
    switch (step.m_kind) {
        case StepKind::kBootCode:
            if (answer.status == kIspSuccess)
                m_app.m_runFacts.Update(
                    [&](RunFacts& facts) { facts.bootCode = values[0] + "." + values[1]; });
            else
                Trace(Format("boot code version: answered with status %d", answer.status).c_str());
            return 1;
        case StepKind::kSerialNumber: {
            const std::string id = answer.status == kIspSuccess ? UniqueIdText(values) : "";
            if (!id.empty())
                m_app.m_runFacts.Update([&](RunFacts& facts) { facts.uniqueId = id; });
            else
                Trace(Format("serial number: none (status %d; the LPC23xx has no N command)",
                             answer.status)
                          .c_str());
            return 1;
        }
        case StepKind::kBlankCheck:
            if (answer.status == kIspSuccess || answer.status == kIspSectorNotBlank) {
                m_bBlankChecked = true;
                m_bNotBlank = answer.status == kIspSectorNotBlank;
                if (m_bNotBlank) {
                    // Offsets count from the first sector checked, which is 0.
                    m_nNotBlankAddress =
                        static_cast<std::uint32_t>(std::strtoul(values[0].c_str(), nullptr, 10));
                    m_nNotBlankWord =
                        static_cast<std::uint32_t>(std::strtoul(values[1].c_str(), nullptr, 10));
                }
                return 1;
            }
            m_operationFailure = RunReason::kNoAnswer;
            m_strRunFailure =
                Format("Blank check failed: the bootloader answered status %d.", answer.status);
            EndRunWithFailure(FAILURE_OPERATION);
            return -1;
        case StepKind::kReadMemory:
            return TakeReadAnswer(step, answer);
        default:
            return 1;
    }
}

int UpdateSession::TakeReadAnswer(const COrderObj& step, const IspQueryAnswer& answer) {
    const bool detect = m_operation.operation == RunOperation::Detect;
    if (answer.status == kIspReadProtected && detect) {
        // No data phase follows: the acknowledgement behind it goes too.
        if (m_queue.size() >= 2) m_queue.erase(std::next(m_queue.begin()));
        DecideRestart(false);
        return 1;
    }
    if (answer.status != kIspSuccess) {
        m_operationFailure =
            answer.status == kIspReadProtected ? RunReason::kChipAnswer : RunReason::kNoAnswer;
        m_strRunFailure = answer.status == kIspReadProtected
                              ? std::string(kReadProtectedText)
                              : Format("Read failed: the bootloader answered status %d to a read.",
                                       answer.status);
        Trace(m_strRunFailure.c_str());
        EndRunWithFailure(FAILURE_OPERATION);
        return -1;
    }
    std::uint32_t address = 0, count = 0;
    ReadRequest(step, &address, &count);
    const std::size_t at = address - m_nReadBase;
    if (address >= m_nReadBase && at + answer.data.size() <= m_readData.size())
        std::copy(answer.data.begin(), answer.data.end(),
                  m_readData.begin() + static_cast<long>(at));
    if (detect && address == 0) DecideRestart(true);
    return 1;
}

std::string UpdateSession::QueueGo(const std::vector<std::uint8_t>& vectors) {
    // The ARM7's reset vector is the instruction at 0; a Cortex-M part
    // starts at its reset handler, in Thumb mode.
    const bool arm7 = m_layout.LastSector() == 10;
    const std::string go = arm7 || vectors.size() < 8 ? std::string("G 0 A")
                                                      : Format("G %u T", WordAt(vectors, 4) & ~1u);
    auto step = std::make_unique<COrderObj>();
    step->m_kind = StepKind::kGo;
    step->SetSendText((go + "\r\n").c_str());
    step->SetExpect("0");
    step->m_nReplyLines = 2;
    m_queue.push_back(std::move(step));
    return go;
}

// Detect: restart the firmware that was running, when the flash allows it;
// otherwise the PLC stays in its bootloader, and the facts say why.
void UpdateSession::DecideRestart(bool vectorsRead) {
    const bool wasRunning = m_app.m_runFacts.Get().modelRead;
    const bool arm7 = m_layout.LastSector() == 10;
    const bool valid = vectorsRead && VectorChecksumValid(m_readData);
    std::string left;
    bool started = false;
    if (m_operation.stayInBootloader) {
        left = "its bootloader (--stay-in-bootloader)";
    } else if (!wasRunning) {
        left = "its bootloader, where it was found (no firmware answered)";
    } else if (vectorsRead && !valid) {
        left =
            "its bootloader: the flash holds no code the boot ROM starts (vector checksum invalid)";
    } else if (arm7 || vectorsRead) {
        left = "its firmware, restarted with " + QueueGo(m_readData);
        started = true;
    } else {
        left =
            "its bootloader: code read protection hides the reset vector; power-cycle the PLC to "
            "restart its firmware";
    }
    const bool valueKnown = vectorsRead;
    m_app.m_runFacts.Update([&](RunFacts& facts) {
        facts.leftIn = left;
        facts.started = started;
        facts.codeValid = valueKnown ? (valid ? 1 : 0) : -1;
    });
}

namespace {

// How an operation ends: its success text, or the reason and text of its failure.
struct OperationEnd {
    bool failed = false;
    RunReason reason = RunReason::kNone;
    std::string text;
};

OperationEnd Done(std::string text) { return {false, RunReason::kNone, std::move(text)}; }
OperationEnd Failed(RunReason reason, std::string text) { return {true, reason, std::move(text)}; }

// Read: the asked range (or all that was read) into the user's file.
OperationEnd SaveRead(const OperationRequest& request, std::uint32_t base,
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
OperationEnd JudgeVerifyOnly(const std::vector<std::uint8_t>& read,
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
OperationEnd JudgeBlankCheck(bool checked, bool notBlank, std::uint32_t address, std::uint32_t word,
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

// Runs on the worker with the lock held, when the operation's queue has run dry.
void UpdateSession::FinishOperation() {
    if (m_bStartingAfterCompare) {
        // The firmware's start ran: the compare's own end follows.
        m_bStartingAfterCompare = false;
        EndOperation(m_compareEnd.failed, m_compareEnd.reason, m_compareEnd.text);
        return;
    }
    const std::string chip = CpuName(m_dispatcher.PartId());
    OperationEnd end;
    switch (m_operation.operation) {
        case RunOperation::Update:
            return;
        case RunOperation::Read:
            end = SaveRead(m_operation, m_nReadBase, m_readData, chip);
            break;
        case RunOperation::VerifyOnly: {
            const std::string image =
                std::filesystem::path(m_app.m_strImageFile).filename().string();
            end = JudgeVerifyOnly(m_readData, m_expectedFlash, m_layout, image);
            const bool same = !end.failed;
            if (m_bComparingFirst) return FinishCompareFirst(same, end.text);
            m_app.m_runFacts.Update([same](RunFacts& facts) {
                facts.verify = same ? RunFacts::Verify::Passed : RunFacts::Verify::Failed;
            });
            if (m_operation.startAfter && RestartAfterCompare(same)) {
                m_compareEnd = {end.failed, end.reason, end.text};
                m_bStartingAfterCompare = true;
                m_dispatcher.SetProgressTotal(static_cast<int>(m_queue.size()));
                StartWorker();
                return;
            }
            break;
        }
        case RunOperation::Detect:
            end = Done("Detect Succeed: the PLC is left in " + m_app.m_runFacts.Get().leftIn + ".");
            break;
        case RunOperation::BlankCheck:
            end = JudgeBlankCheck(m_bBlankChecked, m_bNotBlank, m_nNotBlankAddress, m_nNotBlankWord,
                                  m_layout, chip);
            break;
    }
    EndOperation(end.failed, end.reason, end.text);
}

void UpdateSession::EndOperation(bool failed, RunReason reason, const std::string& text) {
    if (failed) {
        m_operationFailure = reason;
        m_strRunFailure = text;
        Trace(text.c_str());
        EndRunWithFailure(FAILURE_OPERATION);
        return;
    }
    m_strOperationDone = text;
    m_bRunActive = false;
    m_status.PostStatus(STATUS_SUCCEEDED, 0);
}
