#include "ui/console/ProgressLine.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using State = RunProgressView::State;

int Percent(const RunProgressView& view) {
    return std::clamp(static_cast<int>(std::floor(view.fraction * 100)), 0, 100);
}

std::string Duration(double seconds) {
    const long s = std::lround(std::max(0.0, seconds));
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

std::string Bytes(std::uint64_t done, std::uint64_t total) {
    char text[64];
    const double kb = 1024;
    // Small images in tenths, so that the count visibly moves.
    if (total < 10 * 1024)
        std::snprintf(text, sizeof text, "%.1f/%.1f KB", static_cast<double>(done) / kb,
                      static_cast<double>(total) / kb);
    else
        std::snprintf(text, sizeof text, "%llu/%llu KB",
                      static_cast<unsigned long long>(done / 1024),
                      static_cast<unsigned long long>((total + 1023) / 1024));
    return text;
}

const char* StateKey(State state) {
    switch (state) {
        case State::kDone:
            return "done";
        case State::kFailed:
            return "failed";
        case State::kStopped:
            return "stopped";
        default:
            return "running";
    }
}

}  // namespace

std::string FormatProgress(const RunProgressView& view, int barWidth, std::size_t columns) {
    const int filled = Percent(view) * barWidth / 100;
    std::string line = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(barWidth - filled), '.') + "]";
    char percent[16];
    std::snprintf(percent, sizeof percent, " %3d %%", Percent(view));
    line += percent;

    std::string what = RunPhaseName(view.phase);
    if (view.state == State::kDone) what = "done";
    if (view.state == State::kFailed) what = "failed: " + what;
    if (view.state == State::kStopped) what = "stopped: " + what;
    // Fields with their rank: when the line would be too long for the
    // terminal, the lowest ranked go first.
    struct Field {
        std::string text;
        int rank;
    };
    std::vector<Field> fields = {{what, 4}};
    if (view.bytesTotal > 0) fields.push_back({Bytes(view.bytesDone, view.bytesTotal), 2});
    if (view.bytesPerSecond > 0 && (view.state == State::kRunning || view.state == State::kDone)) {
        char rate[32];
        std::snprintf(rate, sizeof rate, "%.1f KB/s", view.bytesPerSecond / 1024);
        fields.push_back({rate, 1});
    }
    if (view.state == State::kRunning && view.secondsLeft >= 0)
        fields.push_back({Duration(view.secondsLeft) + " left", 3});
    if (view.state == State::kDone) fields.push_back({"in " + Duration(view.seconds), 3});
    auto length = [&] {
        std::size_t n = line.size();
        for (const auto& field : fields) n += 2 + field.text.size();
        return n;
    };
    while (fields.size() > 1 && length() > columns) {
        fields.erase(
            std::min_element(fields.begin(), fields.end(),
                             [](const Field& a, const Field& b) { return a.rank < b.rank; }));
    }
    for (const auto& field : fields) line += "  " + field.text;
    if (line.size() > columns) line.resize(columns);
    return line;
}

std::string ProgressMachineLine(const RunProgressView& view) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "progress state=%s phase=%s percent=%.1f done=%llu total=%llu rate=%.0f "
                  "left=%.0f seconds=%.1f",
                  StateKey(view.state), RunPhaseKey(view.phase), view.fraction * 100,
                  static_cast<unsigned long long>(view.bytesDone),
                  static_cast<unsigned long long>(view.bytesTotal), view.bytesPerSecond,
                  view.secondsLeft, view.seconds);
    return line;
}

bool CProgressLogGate::Pass(const RunProgressView& view) {
    const int tenth = Percent(view) / 10;
    const bool pass = !m_bAny || view.phase != m_phase || view.state != m_state || tenth != m_tenth;
    if (pass) {
        m_bAny = true;
        m_phase = view.phase;
        m_state = view.state;
        m_tenth = tenth;
    }
    return pass;
}

void CProgressPrinter::Show(const RunProgressView& view) {
    if (m_mode == Mode::kMachine) {
        const std::string line = ProgressMachineLine(view);
        if (line == m_last) return;
        m_last = line;
        std::fprintf(m_out, "%s\n", line.c_str());
    } else if (m_mode == Mode::kLog) {
        if (!m_gate.Pass(view)) return;
        std::fprintf(m_out, "%s\n", FormatProgress(view, 20).c_str());
    } else {
        const std::string line = FormatProgress(view, 25);
        if (line == m_last && m_bLineOpen) return;
        // Blanks over what a longer line before left on the screen.
        const std::size_t pad =
            m_bLineOpen && m_last.size() > line.size() ? m_last.size() - line.size() : 0;
        std::fprintf(m_out, "\r%s%s", line.c_str(), std::string(pad, ' ').c_str());
        m_last = line;
        m_bLineOpen = true;
    }
    std::fflush(m_out);
}

void CProgressPrinter::EndLine() {
    if (!m_bLineOpen) return;
    std::fputc('\n', m_out);
    std::fflush(m_out);
    m_bLineOpen = false;
}
