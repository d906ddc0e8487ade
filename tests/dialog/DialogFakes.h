#pragma once
// A fake window and a settable clock for the dialog controller, and a real
// pseudo-terminal pair that stands where the PLC's serial line would be.
#include <termios.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/UpdateDlg.h"
#include "app/UpdateView.h"
#include "platform/Clock.h"
#include "support/Terminal.h"

class FakeClock : public platform::IClock {
  public:
    FakeClock();
    platform::LocalTime Now() const override;
    void Advance(int milliseconds);

  private:
    mutable std::mutex m_mutex;
    platform::LocalTime m_now{};
};

class FakeView : public IUpdateView {
  public:
    struct Message {
        std::string text;
        std::string caption;
        platform::MessageIcon icon;
    };

    void ShowMessage(const std::string& text, const std::string& caption,
                     platform::MessageIcon icon) override;
    void EnableControl(int id, bool enable) override;
    void ShowControl(int id, bool show) override;
    void SetControlText(int id, const std::string& text) override;
    std::string GetControlText(int id) override;
    void SetCheck(int id, bool checked) override;
    bool GetCheck(int id) override;
    void ClearList(int id) override;
    void AddListItem(int id, const std::string& text) override;
    void SetListSelection(int id, int index) override;
    int GetListSelection(int id) override;
    std::string GetListItemText(int id, int index) override;
    int GetListCount(int id) override;
    void SetProgress(int position) override;
    void SetOpenPort(int port) override { openPort = port; }
    void StartTimer(int timerId, int milliseconds) override;
    void StopTimer(int timerId) override;
    void Post(std::function<void()> task) override;
    void EndDialog(int result) override;

    void Reset();  // forget messages, tasks, timers and progress; controls stay
    // The session's tasks posted and not yet run.
    std::size_t Pending();
    std::vector<Message> Messages();
    // Runs every posted task on the calling thread, as the window's queue
    // would on the dialog's; returns how many ran.
    int Deliver();
    // The bar positions shown since the last Reset, in order.
    std::vector<int> bars;

    std::map<int, bool> enabled, shown, checks;
    std::map<int, std::string> texts;
    std::map<int, std::vector<std::string>> lists;
    std::map<int, int> selection;
    std::map<int, int> timers;
    int progress = -1;
    int openPort = -1;  // -1: never told
    int endResult = -1;

  private:
    std::mutex m_mutex;
    std::vector<Message> messages;
    std::deque<std::function<void()>> tasks;
};

// A pseudo-terminal: the link opens its slave path; the test plays the
// device on the master end.
using testsupport::PtyPair;
