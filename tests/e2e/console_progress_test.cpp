// The command line's one progress bar for the whole run, as a user sees it:
// on a terminal (flashupdate-cli under util-linux `script`, the typescript
// replayed as a terminal shows it), in a log, and when a run fails.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "tests/e2e/UpdateEndToEnd.h"

namespace {

using namespace std::chrono_literals;
using namespace e2e;

// The percentage a progress line shows ("[###...]  42 %  program ..."), or
// -1 when the text is no progress line.
int PercentOf(const std::string& text) {
    static const std::regex bar(R"(^\[[#.]+\] +(\d+) %  )");
    std::smatch m;
    return std::regex_search(text, m, bar) ? std::stoi(m[1]) : -1;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string TrimRight(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
    return text;
}

// A typescript as a terminal shows it: CR returns to the start of the line
// and what follows overwrites it. Also every frame drawn (the text between
// two CRs or a CR and the line end), in order.
struct Screen {
    std::vector<std::string> lines;
    std::vector<std::string> frames;
};
Screen Replay(const std::string& typescript) {
    Screen screen;
    std::string line, frame;
    std::size_t column = 0;
    auto endFrame = [&] {
        if (!frame.empty()) screen.frames.push_back(frame);
        frame.clear();
    };
    for (const char c : typescript) {
        if (c == '\r') {
            endFrame();
            column = 0;
        } else if (c == '\n') {
            endFrame();
            screen.lines.push_back(line);
            line.clear();
            column = 0;
        } else {
            if (column < line.size())
                line[column] = c;
            else
                line.push_back(c);
            ++column;
            frame.push_back(c);
        }
    }
    endFrame();
    screen.lines.push_back(line);
    return screen;
}

// Percentages in order never go down.
void ExpectNeverBackwards(const std::vector<std::string>& texts) {
    int last = -1;
    for (const auto& text : texts) {
        const int percent = PercentOf(text);
        if (percent < 0) continue;
        EXPECT_GE(percent, last) << text;
        last = std::max(last, percent);
    }
}

class ConsoleProgress : public UpdateEndToEnd {};

// A first-attempt run on a terminal: stop PLC, the 20 s wait, the
// bootloader, erase and program under one bar that redraws itself in place
// and ends full, with nothing of an earlier, longer frame left behind.
TEST_F(ConsoleProgress, TerminalShowsOneBarThatEndsFull) {
    ASSERT_TRUE(ws->PackImage(MakeFirmware("LPC1768", 48 * 1024, 81)));
    const std::string pty = StartSim({"--start", "firmware", "--baud", "115200"});
    ASSERT_FALSE(pty.empty());
    const std::string typescript = ws->folder + "typescript";
    const std::string command = Bin("flashupdate-cli") + " --device " + pty + " --folder " +
                                ws->folder + " --image fw.img --baud 115200";
    Process script({"script", "-q", "-e", "-c", command, typescript});
    ASSERT_EQ(script.Wait(300s), 0) << testsupport::ReadFile(typescript);
    ExpectFlashed("LPC1768");

    const Screen screen = Replay(testsupport::ReadFile(typescript));
    std::vector<std::string> bars;
    for (const auto& line : screen.lines)
        if (PercentOf(line) >= 0) bars.push_back(line);
    ASSERT_EQ(bars.size(), 1u) << testsupport::ReadFile(typescript);
    // What stays on the screen is the last frame, nothing more.
    std::vector<std::string> frames;
    for (const auto& frame : screen.frames)
        if (PercentOf(frame) >= 0) frames.push_back(frame);
    ASSERT_GE(frames.size(), 10u);
    EXPECT_EQ(TrimRight(bars[0]), TrimRight(frames.back()));
    EXPECT_NE(bars[0].find("] 100 %  done  48/48 KB  "), std::string::npos) << bars[0];
    ExpectNeverBackwards(frames);

    // The phases in the run's order, each named while it ran.
    std::vector<std::string> phases;
    for (const auto& frame : frames) {
        const std::string phase = frame.substr(frame.find(" %  ") + 4);
        const std::string name = phase.substr(0, phase.find("  "));
        if (phases.empty() || phases.back() != name) phases.push_back(name);
    }
    for (const char* name : {"stop PLC", "wait for bootloader", "program", "done"})
        EXPECT_NE(std::find(phases.begin(), phases.end(), name), phases.end()) << name;
    EXPECT_LT(std::find(phases.begin(), phases.end(), "wait for bootloader"),
              std::find(phases.begin(), phases.end(), "program"));
    // The success box on a line of its own, after the bar.
    const auto box = std::find(screen.lines.begin(), screen.lines.end(), kSuccess);
    EXPECT_NE(box, screen.lines.end());
}

// An update in a log: a line per phase and per tenth of the bar, no more,
// though the run reports its progress more than a hundred times; the last
// says the whole image is written.
TEST_F(ConsoleProgress, LogOfAnUpdateHasAtMostTwentyProgressLines) {
    ASSERT_TRUE(ws->PackImage(MakeFirmware("LPC1768", 64 * 1024, 82)));
    // Paced at four times the link's speed: each tenth of the bar is seen.
    const std::string pty = StartSim({"--start", "firmware", "--baud", "460800"});
    ASSERT_FALSE(pty.empty());
    auto cli = StartCli(pty, {"--image", "fw.img", "--baud", "115200"});
    ASSERT_EQ(cli->Wait(600s), 0) << cli->Output();
    ExpectFlashed("LPC1768");

    std::vector<std::string> bars;
    for (const auto& line : Lines(cli->Output()))
        if (PercentOf(line) >= 0) bars.push_back(line);
    EXPECT_LE(bars.size(), 20u) << cli->Output();
    ExpectNeverBackwards(bars);
    std::vector<int> tenths;
    for (const auto& bar : bars) tenths.push_back(PercentOf(bar) / 10);
    tenths.erase(std::unique(tenths.begin(), tenths.end()), tenths.end());
    EXPECT_EQ(tenths.size(), 11u) << cli->Output();  // 0 % to 100 %, every tenth
    ASSERT_FALSE(bars.empty());
    EXPECT_NE(bars.back().find("] 100 %  done  64/64 KB  "), std::string::npos) << bars.back();
}

// The bootloader stops answering while the flash is written: the bar stays
// where it was and says in which phase the run failed, before the message.
TEST_F(ConsoleProgress, FailedRunShowsTheFailureOnTheBar) {
    ASSERT_TRUE(ws->PackImage(MakeFirmware("LPC1768", 60000, 83)));
    // In its bootloader already (a shortcut): the test is about the bar of a failed programming.
    const std::string pty = StartSim({"--start", "bootloader", "--baud", "115200"});
    ASSERT_FALSE(pty.empty());
    auto cli = StartCli(pty, {"--isp-command", "off", "--image", "fw.img", "--baud", "115200"});
    ASSERT_TRUE(cli->WaitFor("%  program  ", 120s)) << cli->Output();
    sim->Signal(SIGSTOP);
    EXPECT_EQ(cli->Wait(120s), 1) << cli->Output();
    sim->Signal(SIGCONT);

    const auto lines = Lines(cli->Output());
    ASSERT_NE(std::find(lines.begin(), lines.end(), "[ERR] Update Failed!"), lines.end())
        << cli->Output();
    // The bar ends before the first box (a note on missing replies may come
    // before "Update Failed!").
    const auto box = std::find_if(lines.begin(), lines.end(),
                                  [](const std::string& l) { return l.rfind("[ERR] ", 0) == 0; });
    ASSERT_NE(box, lines.begin());
    const std::string& last = *(box - 1);
    EXPECT_NE(last.find("%  failed: program  "), std::string::npos) << cli->Output();
    int before = -1;
    for (auto it = lines.begin(); it != box - 1; ++it) before = std::max(before, PercentOf(*it));
    EXPECT_GE(PercentOf(last), before) << cli->Output();
    EXPECT_LT(PercentOf(last), 100) << cli->Output();
}

}  // namespace
