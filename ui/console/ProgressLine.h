#pragma once
// The command line's one bar for the whole run: redrawn in place on a
// terminal, a few lines in a log, or machine-readable lines for a program
// that reads them (--progress-lines).
#include <cstddef>
#include <cstdio>
#include <string>

#include "app/RunProgress.h"

// "[##########..........]  52 %  program  268/512 KB  11.2 KB/s  0:21 left";
// at most `columns` characters (the rate, then the bytes give way first), so
// a terminal never wraps it.
inline constexpr std::size_t kProgressColumns = 79;
std::string FormatProgress(const RunProgressView& view, int barWidth,
                           std::size_t columns = kProgressColumns);

// "progress state=running phase=program percent=52.4 done=274432
// total=524288 rate=11468 left=21 seconds=30.2" (one line).
std::string ProgressMachineLine(const RunProgressView& view);

// Which views a log shows: the first, and then one whenever the phase or the
// state changes or the bar passes into a new tenth.
class CProgressLogGate {
  public:
    bool Pass(const RunProgressView& view);

  private:
    bool m_bAny = false;
    RunPhase m_phase = RunPhase::kNone;
    RunProgressView::State m_state = RunProgressView::State::kRunning;
    int m_tenth = 0;
};

class CProgressPrinter {
  public:
    enum class Mode { kTerminal, kLog, kMachine };
    CProgressPrinter(std::FILE* out, Mode mode) : m_out(out), m_mode(mode) {}

    // Shows the view as the mode says; nothing when it would repeat the last.
    void Show(const RunProgressView& view);
    // A line drawn in place is ended, so other text starts on a line of its own.
    void EndLine();

  private:
    std::FILE* m_out;
    Mode m_mode;
    CProgressLogGate m_gate;
    std::string m_last;
    bool m_bLineOpen = false;
};
