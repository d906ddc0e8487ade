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

std::unique_ptr<COrderObj> TextStep(const char* send, const char* expect, int lines, int group) {
    auto step = std::make_unique<COrderObj>();
    step->SetSendText(send);
    step->SetExpect(expect);
    step->m_nReplyLines = lines;
    step->m_echoGroup = group;
    step->m_bAcceptOne = 1;
    return step;
}

std::unique_ptr<COrderObj> Probe(bool syncProbe) {
    auto step = TextStep("?\r\n", "Synchronized", 1, kGroupAlways);
    step->m_bSyncProbe = syncProbe ? 1 : 0;
    step->m_bEchoFilter = 1;
    return step;
}

std::unique_ptr<COrderObj> Synchronized() {
    return TextStep("Synchronized\r\n", "OK", 1, kGroupFresh);
}

std::unique_ptr<COrderObj> Crystal() {
    char text[32];
    std::snprintf(text, sizeof text, "%d\r\n", kIspCrystalKHz);
    return TextStep(text, "OK", 1, kGroupFresh);
}

// Clears a stray "?" from the command buffer of an already synchronised
// bootloader; it answers nothing.
std::unique_ptr<COrderObj> Escape() {
    auto step = TextStep("", "OK", 1, kGroupEchoed);
    const std::uint8_t escape = 0x1B;
    step->SetSend(&escape, 1);
    step->m_bWaitReply = 0;
    return step;
}

std::unique_ptr<COrderObj> Unlock() {
    char text[32];
    std::snprintf(text, sizeof text, "U %d\r\n", kIspUnlockCode);
    return TextStep(text, "0", 1, kGroupAlways);
}

std::unique_ptr<COrderObj> ReadPartId() { return TextStep("J\r\n", "0", 3, kGroupAlways); }

// The boot code version and the serial number, for the run's record.
std::unique_ptr<COrderObj> AlwaysSent(std::unique_ptr<COrderObj> step) {
    step->m_echoGroup = kGroupAlways;
    step->m_bAcceptOne = 1;
    return step;
}

// One PLC frame step; false (with the frame's message in `error`) when it
// cannot be built.
bool AppendFrame(COrderQueue& queue, int command, const IspEntryOptions& options,
                 platform::UserMessage& error) {
    auto step = std::make_unique<COrderObj>();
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
    step->m_bPreamble = 1;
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
    queue.push_back(Probe(true));
    if (options.ispCommand) {
        // Ask the running PLC firmware to restart into the bootloader.
        for (int command : {kPlcStop, kPlcReadModel, kPlcEnterIsp}) {
            if (!AppendFrame(queue, command, options, error)) return -1;
        }
        auto pause = std::make_unique<COrderObj>();
        pause->m_bPause = 1;
        pause->m_bPreamble = 1;
        pause->m_bAcceptOne = 1;
        queue.push_back(std::move(pause));
        auto probe = TextStep("?\r\n", "Synchronized", 1, kGroupFresh);
        probe->m_bPreamble = 1;
        queue.push_back(std::move(probe));
    }
    return AppendBootloaderRows(queue);
}

int BuildRepeatEntry(COrderQueue& queue, const IspEntryOptions& /*options*/,
                     platform::UserMessage& /*error*/) {
    // The user has power-cycled the PLC into its bootloader: no preamble,
    // and the probe must be answered.
    queue.clear();
    queue.push_back(Probe(false));
    return AppendBootloaderRows(queue);
}

int BuildPlainEntry(COrderQueue& queue, const IspEntryOptions& options,
                    platform::UserMessage& error) {
    return BuildRepeatEntry(queue, options, error);
}

int BuildResetEntry(COrderQueue& queue, const IspEntryOptions& /*options*/,
                    platform::UserMessage& /*error*/) {
    queue.clear();
    queue.push_back(Probe(true));
    queue.push_back(Synchronized());
    queue.push_back(Escape());
    queue.push_back(Unlock());
    // Start the code at address 0 in Thumb mode; group 1 like the escape
    // byte, so it goes out only when the probe came back as an echo.
    char text[32];
    std::snprintf(text, sizeof text, "G %d T\r\n", 0);
    queue.push_back(TextStep(text, "0", 2, kGroupEchoed));
    return static_cast<int>(queue.size());
}
