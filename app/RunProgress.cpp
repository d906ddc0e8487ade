#include "app/RunProgress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// The wait for a command's reply beyond its characters: the bootloader's
// and the link's reaction time.
constexpr double kTurnaroundMs = 4;
// Characters of a status reply ("0" or "OK" with line ends) behind the echo.
constexpr double kReplyChars = 6;
// The flash's own time on LPC17xx and LPC23xx parts.
constexpr double kEraseMsPerSector = 100;
constexpr double kCopyBytesPerMs = 256;
// One UU data line of 45 bytes: the length character, 60 characters, CR LF.
constexpr double kLineChars = 63;
constexpr double kLineBytes = 45;
constexpr double kLinesPerChecksum = 20;
constexpr double kCommandChars = 24;

struct PhaseText {
    RunPhase phase;
    const char* name;
    const char* key;
};
constexpr PhaseText kPhases[] = {
    {RunPhase::kNone, "", "none"},
    {RunPhase::kStopPlc, "stop PLC", "stop-plc"},
    {RunPhase::kWaitBootloader, "wait for bootloader", "wait-for-bootloader"},
    {RunPhase::kSynchronize, "synchronize", "synchronize"},
    {RunPhase::kErase, "erase", "erase"},
    {RunPhase::kProgram, "program", "program"},
    {RunPhase::kProgramVerify, "program+verify", "program+verify"},
    {RunPhase::kVerify, "verify", "verify"},
    {RunPhase::kReset, "reset", "reset"},
    {RunPhase::kRead, "read", "read"},
    {RunPhase::kBlankCheck, "blank check", "blank-check"},
    {RunPhase::kDetect, "detect", "detect"},
};

const PhaseText& TextOf(RunPhase phase) {
    for (const auto& p : kPhases)
        if (p.phase == phase) return p;
    return kPhases[0];
}

}  // namespace

const char* RunPhaseName(RunPhase phase) { return TextOf(phase).name; }
const char* RunPhaseKey(RunPhase phase) { return TextOf(phase).key; }

RunPhase RunPhaseFromKey(const std::string& key) {
    for (const auto& p : kPhases)
        if (key == p.key) return p.phase;
    return RunPhase::kNone;
}

double EstimateStepMs(const COrderObj& step, double charsPerMs) {
    if (step.m_kind == StepKind::kPause) return 0;
    const double chars = std::clamp(step.m_nSendLen, 0, static_cast<int>(step.m_send.size()));
    // A data line goes out right behind the one before; its echo comes back
    // meanwhile.
    if (step.m_nDataLen > 0) return chars / charsPerMs;
    double ms = kTurnaroundMs + (2 * chars + kReplyChars) / charsPerMs;
    // The command text ends at its CR; a copy of it is read as a C string.
    char text[64] = {};
    std::memcpy(text, step.m_send.data(), std::min(sizeof text - 1, step.m_send.size()));
    int first = 0;
    int last = 0;
    if (step.m_kind == StepKind::kErase && std::sscanf(text, "E %d %d", &first, &last) == 2 &&
        last >= first)
        ms += (last - first + 1) * kEraseMsPerSector;
    return ms + CopyBytes(step) / kCopyBytesPerMs;
}

int CopyBytes(const COrderObj& step) {
    if (step.m_kind != StepKind::kCopy) return 0;
    // The command text ends at its CR; a copy of it is read as a C string.
    char text[64] = {};
    std::memcpy(text, step.m_send.data(), std::min(sizeof text - 1, step.m_send.size()));
    int count = 0;
    return std::sscanf(text, "C %*u %*u %d", &count) == 1 && count > 0 ? count : 0;
}

double EstimateProgramMs(std::uint64_t bytes, int lastSector, double charsPerMs, bool verify) {
    const double b = static_cast<double>(bytes);
    const double lines = std::ceil(b / kLineBytes);
    // Per KB: two RAM loads, a prepare and a copy, and a compare with verify.
    const double commands = std::ceil(lines / kLinesPerChecksum) + b / 1024 * (verify ? 5 : 4) + 3;
    const double commandMs = kTurnaroundMs + (2 * kCommandChars + kReplyChars) / charsPerMs;
    return lines * kLineChars / charsPerMs + commands * commandMs + b / kCopyBytesPerMs +
           (std::max(lastSector, 0) + 1) * kEraseMsPerSector;
}

void CRunProgress::Update(const RunProgressSample& sample, double nowMs) {
    if (!sample.active || m_view.state != RunProgressView::State::kRunning) return;
    const double left = std::max(0.0, sample.waitLeftMs) + std::max(0.0, sample.linkLeftMs);
    if (!m_bStarted) {
        m_bStarted = true;
        m_startMs = m_lastMs = nowMs;
        m_lastLeftMs = left;
        m_lastLinkLeftMs = sample.linkLeftMs;
    }
    // The share done grows by the part of what was left that is now behind.
    if (left < m_lastLeftMs && m_lastLeftMs > 0)
        m_fraction = 1 - (1 - m_fraction) * (left / m_lastLeftMs);
    if (sample.linkLeftMs < m_lastLinkLeftMs)
        m_estimatedLinkDoneMs += m_lastLinkLeftMs - sample.linkLeftMs;
    if (sample.phase != RunPhase::kWaitBootloader) m_actualLinkMs += nowMs - m_lastMs;
    m_lastLeftMs = left;
    m_lastLinkLeftMs = sample.linkLeftMs;
    m_lastMs = nowMs;

    m_view.phase = sample.phase;
    m_view.fraction = std::max(m_view.fraction, std::min(m_fraction, kBeforeEnd));
    m_view.seconds = (nowMs - m_startMs) / 1000;

    if (sample.bytesTotal != m_view.bytesTotal) {
        // The image became known, or its queue was built: counted afresh.
        m_view.bytesTotal = sample.bytesTotal;
        m_view.bytesDone = 0;
        m_bWriting = false;
        // The estimate changed its basis: the calibration starts again.
        m_estimatedLinkDoneMs = m_actualLinkMs = 0;
    }
    const std::uint64_t done = sample.bytesTotal - std::min(sample.bytesLeft, sample.bytesTotal);
    // A block sent again is written once: the count holds meanwhile.
    m_view.bytesDone = std::max(m_view.bytesDone, done);
    if (!m_bWriting && m_view.bytesDone > 0) {
        m_bWriting = true;
        m_writeStartMs = nowMs;
        m_writeStartBytes = m_view.bytesDone;
    }
    const double writeMs = nowMs - m_writeStartMs;
    if (m_bWriting && writeMs >= 500)
        m_view.bytesPerSecond =
            static_cast<double>(m_view.bytesDone - m_writeStartBytes) * 1000 / writeMs;

    // The wait is clock time; the line work's estimate is scaled by how long
    // the line work so far took against its estimate.
    const double scale = m_estimatedLinkDoneMs >= 1000 && m_actualLinkMs >= 1000
                             ? m_actualLinkMs / m_estimatedLinkDoneMs
                             : 1.0;
    m_view.secondsLeft =
        (std::max(0.0, sample.waitLeftMs) + std::max(0.0, sample.linkLeftMs) * scale) / 1000;
}

void CRunProgress::Finish(RunProgressView::State state, double nowMs) {
    if (m_view.state != RunProgressView::State::kRunning) return;
    m_view.state = state;
    if (m_bStarted) m_view.seconds = (nowMs - m_startMs) / 1000;
    m_view.secondsLeft = -1;
    if (state == RunProgressView::State::kDone) {
        m_view.fraction = 1;
        m_view.bytesDone = m_view.bytesTotal;
    }
}
