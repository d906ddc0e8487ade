#pragma once
// A real trace viewer for tests: a Unix-domain stream socket "finchTest" in a
// fresh folder that becomes $TMPDIR for this test process. Clients may
// connect and write before Receive() accepts them: the kernel queues both.
#include <future>
#include <string>

#include "support/Scratch.h"

namespace testsupport {

// Points $TMPDIR at a folder for the lifetime of the object.
class ScopedTmpDir {
  public:
    explicit ScopedTmpDir(const std::string& dir);
    ~ScopedTmpDir();
    ScopedTmpDir(const ScopedTmpDir&) = delete;
    ScopedTmpDir& operator=(const ScopedTmpDir&) = delete;

  private:
    std::string m_old;
    bool m_hadOld = false;
};

class TraceListener {
  public:
    TraceListener();
    ~TraceListener();
    TraceListener(const TraceListener&) = delete;
    TraceListener& operator=(const TraceListener&) = delete;

    // Accepts the next client (waiting at most 20 s); false when none came.
    bool Accept();
    // Everything the client wrote until it disconnected (or 20 s passed).
    std::string ReceiveAll();
    // ReceiveAll on a thread of its own, for up to `limitMs`, started before
    // the run: a viewer that reads only after the run holds the updater's
    // trace writes once the socket is full (up to 5 s each), and a reply
    // time-out may pass meanwhile.
    std::future<std::string> ReceiveWhileRunning(int limitMs = 300000);
    // The next `count` bytes the client writes (fewer when 20 s pass first).
    std::string Receive(std::size_t count);
    // The viewer goes away: the accepted connection and the socket close.
    void Vanish();

    const std::string& Folder() const { return m_folder.Path(); }

  private:
    Scratch m_folder = Scratch::InSystemTemp();  // a short socket path
    ScopedTmpDir m_tmp{m_folder.Path()};
    int m_listen = -1;
    int m_conn = -1;
};

}  // namespace testsupport
