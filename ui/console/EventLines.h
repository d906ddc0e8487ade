#pragma once
// --events: every event of a run as one JSON object on a line of its own,
// flushed at once; the last line is the run's result. A script, a test
// station or the several-PLC run follows the run by reading standard output
// line by line. Every event comes on the console's own thread.
#include <chrono>
#include <cstdio>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "app/RunObserver.h"

// The version of the result line's fields (see the manual).
constexpr int kResultSchema = 1;

class CEventLines : public IRunObserver {
  public:
    // `resultOnly` (--quiet): the result line alone.
    CEventLines(std::FILE* out, bool resultOnly);

    void OnPhase(RunPhase phase) override;
    void OnProgress(const RunProgressEvent& progress) override;
    void OnMessage(const platform::UserMessage& message) override;
    void OnFinished(const RunEnd& end) override;

  private:
    // Adds "event" and "seconds" (since the writer was made) and prints the line.
    void Write(const char* event, nlohmann::ordered_json& fields, bool always = false);

    std::FILE* m_out;
    bool m_resultOnly;
    std::chrono::steady_clock::time_point m_start;
};

// A text of the run as a JSON string holds it: each byte above 0x7F (a model
// name is whatever the PLC sent) as the character of that number, as the
// report does; EventBytes gives the bytes back.
std::string EventText(const std::string& bytes);
std::string EventBytes(const std::string& text);
