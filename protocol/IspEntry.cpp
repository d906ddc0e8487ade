#include "protocol/IspEntry.h"

#include <cstdio>
#include <cstring>

#include "protocol/IspQuery.h"
#include "protocol/PlcFrame.h"

namespace {

// Echo groups: a probe answered by its echo (the bootloader was already
// synchronised) drops group 0, one answered "Synchronized" drops group 1.
constexpr int kGroupFresh = 0;
constexpr int kGroupEchoed = 1;
constexpr int kGroupAlways = 2;

std::unique_ptr<COrderObj> TextStep(StepKind kind, const char* send, const char* expect, int lines,
                                    int group) {
    auto step = std::make_unique<COrderObj>();
    step->m_kind = kind;
    step->SetSendText(send);
    step->SetExpect(expect);
    step->m_nReplyLines = lines;
    step->m_echoGroup = group;
    step->m_bAcceptOne = 1;
    return step;
}

// The first probe of an entry (kSyncProbe: a running PLC leaves it
// unanswered) or of one that knows the PLC is in its bootloader.
std::unique_ptr<COrderObj> Probe(StepKind kind) {
    auto step = TextStep(kind, "?\r\n", "Synchronized", 1, kGroupAlways);
    step->m_bEchoFilter = 1;
    return step;
}

std::unique_ptr<COrderObj> Synchronized() {
    return TextStep(StepKind::kSynchronized, "Synchronized\r\n", "OK", 1, kGroupFresh);
}

std::unique_ptr<COrderObj> Crystal() {
    char text[32];
    std::snprintf(text, sizeof text, "%d\r\n", kIspCrystalKHz);
    return TextStep(StepKind::kCrystal, text, "OK", 1, kGroupFresh);
}

// Clears a stray "?" from the command buffer of an already synchronised
// bootloader; it answers nothing.
std::unique_ptr<COrderObj> Escape() {
    auto step = TextStep(StepKind::kEscape, "", "OK", 1, kGroupEchoed);
    const std::uint8_t escape = 0x1B;
    step->SetSend(&escape, 1);
    step->m_bWaitReply = 0;
    return step;
}

std::unique_ptr<COrderObj> Unlock() {
    char text[32];
    std::snprintf(text, sizeof text, "U %d\r\n", kIspUnlockCode);
    return TextStep(StepKind::kUnlock, text, "0", 1, kGroupAlways);
}

std::unique_ptr<COrderObj> ReadPartId() {
    return TextStep(StepKind::kPartId, "J\r\n", "0", 3, kGroupAlways);
}

// The boot code version and the serial number, for the run's record.
std::unique_ptr<COrderObj> AlwaysSent(std::unique_ptr<COrderObj> step) {
    step->m_echoGroup = kGroupAlways;
    step->m_bAcceptOne = 1;
    return step;
}

// One PLC frame step; false (with the frame's message in `error`) when it
// cannot be built.
bool AppendFrame(COrderQueue& queue, int command, StepKind kind, const IspEntryOptions& options,
                 platform::UserMessage& error) {
    auto step = std::make_unique<COrderObj>();
    step->m_kind = kind;
    std::uint8_t frame[260];
    int length = 0;
    if (!BuildPlcFrame(command, options.station, options.keepProgramData, frame,
                       static_cast<int>(sizeof frame), &length)) {
        if (const char* message = PlcFramePackError(command)) {
            error = platform::ErrorMessage(message);
        }
        return false;
    }
    step->SetSend(frame, length);
    step->m_bBinary = 1;
    step->m_station = options.station;
    step->m_echoGroup = kGroupFresh;
    step->m_bAcceptOne = 1;
    queue.push_back(std::move(step));
    return true;
}

// The bootloader rows shared by the first-attempt, repeat and plain sequences.
int AppendBootloaderRows(COrderQueue& queue) {
    queue.push_back(Synchronized());
    queue.push_back(Crystal());
    queue.push_back(Escape());
    queue.push_back(Unlock());
    queue.push_back(ReadPartId());
    queue.push_back(AlwaysSent(BootCodeQuery()));
    queue.push_back(AlwaysSent(SerialNumberQuery()));
    return static_cast<int>(queue.size());
}

}  // namespace

int BuildFirstEntry(COrderQueue& queue, const IspEntryOptions& options,
                    platform::UserMessage& error) {
    queue.clear();
    if (options.modelOnly) {
        if (!AppendFrame(queue, kPlcReadModel, StepKind::kPlcModelBeforeStop, options, error))
            return -1;
        return static_cast<int>(queue.size());
    }
    queue.push_back(Probe(StepKind::kSyncProbe));
    if (options.ispCommand) {
        // Ask the running PLC firmware to restart into the bootloader. The
        // model asked before the stop takes the place of the one after it
        // when it is answered.
        if (options.modelBeforeStop &&
            !AppendFrame(queue, kPlcReadModel, StepKind::kPlcModelBeforeStop, options, error))
            return -1;
        if (!AppendFrame(queue, kPlcStop, StepKind::kPlcStop, options, error) ||
            !AppendFrame(queue, kPlcReadModel, StepKind::kPlcReadModel, options, error) ||
            !AppendFrame(queue, kPlcEnterIsp, StepKind::kPlcEnterIsp, options, error))
            return -1;
        auto pause = std::make_unique<COrderObj>();
        pause->m_kind = StepKind::kPause;
        pause->m_bAcceptOne = 1;
        queue.push_back(std::move(pause));
        queue.push_back(
            TextStep(StepKind::kSyncProbeAfterRestart, "?\r\n", "Synchronized", 1, kGroupFresh));
    }
    return AppendBootloaderRows(queue);
}

int BuildRepeatEntry(COrderQueue& queue, const IspEntryOptions& /*options*/,
                     platform::UserMessage& /*error*/) {
    // The user has power-cycled the PLC into its bootloader: no preamble,
    // and the probe must be answered.
    queue.clear();
    queue.push_back(Probe(StepKind::kSyncProbeInBootloader));
    return AppendBootloaderRows(queue);
}

int BuildPlainEntry(COrderQueue& queue, const IspEntryOptions& options,
                    platform::UserMessage& error) {
    return BuildRepeatEntry(queue, options, error);
}

int BuildResetEntry(COrderQueue& queue, const IspEntryOptions& /*options*/,
                    platform::UserMessage& /*error*/) {
    queue.clear();
    queue.push_back(Probe(StepKind::kSyncProbe));
    queue.push_back(Synchronized());
    queue.push_back(Escape());
    queue.push_back(Unlock());
    // Start the code at address 0 in Thumb mode; group 1 like the escape
    // byte, so it goes out only when the probe came back as an echo.
    char text[32];
    std::snprintf(text, sizeof text, "G %d T\r\n", 0);
    queue.push_back(TextStep(StepKind::kGo, text, "0", 2, kGroupEchoed));
    return static_cast<int>(queue.size());
}
