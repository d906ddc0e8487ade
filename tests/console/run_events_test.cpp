// The session's one event stream: every event of a run reaches the front end
// on the front end's own thread, through the task runner it gave, never from
// the worker. A real worker thread over a pseudo-terminal: the chip answers
// the reset run's first probe and then falls silent, so the step's progress
// and the run's end both come from the worker.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/UpdateSession.h"
#include "platform/Clock.h"
#include "support/Scratch.h"
#include "support/Terminal.h"

namespace {

class FrontEnd : public IFrontEndThread, public IRunEvents {
  public:
    void Post(std::function<void()> task) override {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        m_posted.notify_one();
    }
    // Runs the posted tasks on the calling thread until the run has ended,
    // calling `between` whenever none came for 10 ms; false when `limit`
    // passed first.
    bool RunUntilFinished(std::chrono::seconds limit, const std::function<void()>& between) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!m_bFinished) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> guard(m_mutex);
                if (m_posted.wait_for(guard, std::chrono::milliseconds(10),
                                      [this] { return !m_tasks.empty(); })) {
                    task = std::move(m_tasks.front());
                    m_tasks.pop_front();
                }
            }
            if (task)
                task();
            else
                between();
        }
        return true;
    }

    void OnPhase(RunPhase) override { Note("phase"); }
    void OnProgress(const RunProgressUpdate&) override { Note("progress"); }
    void OnStep(RunStep) override { Note("step"); }
    void OnRunBegun(bool) override { Note("begun"); }
    void OnMessage(const platform::UserMessage&) override { Note("message"); }
    void OnLinkReopened(int) override { Note("reopened"); }
    void OnFinished(const RunResult& result) override {
        Note("finished");
        m_result = result;
        m_bFinished = true;
    }

    // The events told on another thread than `own`.
    std::vector<std::string> ToldElsewhere(std::thread::id own) {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<std::string> elsewhere;
        for (const auto& [event, thread] : m_told)
            if (thread != own) elsewhere.push_back(event);
        return elsewhere;
    }
    std::vector<std::string> Told() {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<std::string> events;
        for (const auto& told : m_told) events.push_back(told.first);
        return events;
    }
    const RunResult& Result() const { return m_result; }

  private:
    void Note(const char* event) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_told.emplace_back(event, std::this_thread::get_id());
    }

    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_tasks;
    std::vector<std::pair<std::string, std::thread::id>> m_told;
    bool m_bFinished = false;
    RunResult m_result;
};

TEST(RunEvents, EveryEventComesOnTheFrontEndsThread) {
    const testsupport::Scratch scratch{"program"};
    testsupport::PtyPair pty;
    CUpdateApp app;
    app.m_strFolder = scratch.Path();
    FrontEnd frontEnd;
    {
        UpdateSession session(app, frontEnd, frontEnd, platform::SystemClock());
        session.Initialize();
        RunOptions request = RunOptionsFromConfig(app);
        request.link.device = pty.SlavePath();
        request.link.baud = 9600;
        ASSERT_TRUE(session.OpenLink(request));
        request.reset = true;  // a reset run never restarts: the give-up ends it
        ASSERT_TRUE(session.StartRun(request));
        std::string sent;
        bool answered = false;
        ASSERT_TRUE(frontEnd.RunUntilFinished(std::chrono::seconds(60), [&] {
            sent += pty.ReadAll();
            if (!answered && sent.find("?") != std::string::npos) {
                pty.Write("Synchronized\r\n");
                answered = true;
            }
        }));
        EXPECT_TRUE(answered);
        session.ShutdownWorker();
        session.CloseLink();
    }
    EXPECT_FALSE(frontEnd.Result().Succeeded());
    EXPECT_EQ(frontEnd.ToldElsewhere(std::this_thread::get_id()), std::vector<std::string>{});
    // The worker's part of the run came through the stream: the bar after
    // the answered probe, and the end.
    const std::vector<std::string> told = frontEnd.Told();
    EXPECT_GE(std::count(told.begin(), told.end(), "progress"), 2) << told.size();
    EXPECT_EQ(std::count(told.begin(), told.end(), "finished"), 1);
}

}  // namespace
