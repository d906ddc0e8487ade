#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <ctime>

#include "tests/dialog/DialogFakes.h"

// ---- FakeClock ----

FakeClock::FakeClock() {
    m_now.year = 2026;
    m_now.month = 1;
    m_now.day = 1;
}

platform::LocalTime FakeClock::Now() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_now;
}

void FakeClock::Advance(int milliseconds) {
    std::lock_guard<std::mutex> guard(m_mutex);
    std::tm t{};
    t.tm_year = m_now.year - 1900;
    t.tm_mon = m_now.month - 1;
    t.tm_mday = m_now.day;
    t.tm_hour = m_now.hour;
    t.tm_min = m_now.minute;
    t.tm_sec = m_now.second;
    long total = m_now.millisecond + milliseconds;
    t.tm_sec += static_cast<int>(total / 1000);
    m_now.millisecond = static_cast<int>(total % 1000);
    const time_t flat = timegm(&t);
    std::tm back{};
    gmtime_r(&flat, &back);
    m_now.year = back.tm_year + 1900;
    m_now.month = back.tm_mon + 1;
    m_now.day = back.tm_mday;
    m_now.hour = back.tm_hour;
    m_now.minute = back.tm_min;
    m_now.second = back.tm_sec;
}

// ---- FakeView ----

void FakeView::ShowMessage(const std::string& text, const std::string& caption,
                           platform::MessageIcon icon) {
    std::lock_guard<std::mutex> guard(m_mutex);
    messages.push_back({text, caption, icon});
}

void FakeView::EnableControl(int id, bool enable) { enabled[id] = enable; }
void FakeView::ShowControl(int id, bool show) { shown[id] = show; }
void FakeView::SetControlText(int id, const std::string& text) { texts[id] = text; }
std::string FakeView::GetControlText(int id) { return texts[id]; }
void FakeView::SetCheck(int id, bool checked) { checks[id] = checked; }
bool FakeView::GetCheck(int id) { return checks[id]; }
void FakeView::ClearList(int id) {
    lists[id].clear();
    selection[id] = -1;
}
void FakeView::AddListItem(int id, const std::string& text) { lists[id].push_back(text); }
void FakeView::SetListSelection(int id, int index) { selection[id] = index; }
int FakeView::GetListSelection(int id) {
    auto it = selection.find(id);
    return it == selection.end() ? -1 : it->second;
}
std::string FakeView::GetListItemText(int id, int index) {
    auto& items = lists[id];
    if (index < 0 || index >= static_cast<int>(items.size())) return {};
    return items[static_cast<std::size_t>(index)];
}
int FakeView::GetListCount(int id) { return static_cast<int>(lists[id].size()); }
void FakeView::SetProgress(int position) {
    progress = position;
    bars.push_back(position);
}
void FakeView::StartTimer(int timerId, int milliseconds) { timers[timerId] = milliseconds; }
void FakeView::StopTimer(int timerId) { timers.erase(timerId); }
void FakeView::Post(std::function<void()> task) {
    std::lock_guard<std::mutex> guard(m_mutex);
    tasks.push_back(std::move(task));
}
void FakeView::EndDialog(int result) { endResult = result; }

void FakeView::Reset() {
    std::lock_guard<std::mutex> guard(m_mutex);
    timers.clear();
    progress = -1;
    endResult = -1;
    messages.clear();
    tasks.clear();
    bars.clear();
}

std::size_t FakeView::Pending() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return tasks.size();
}

std::vector<FakeView::Message> FakeView::Messages() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return messages;
}

int FakeView::Deliver() {
    int n = 0;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (tasks.empty()) return n;
            task = std::move(tasks.front());
            tasks.pop_front();
        }
        task();
        ++n;
    }
}
