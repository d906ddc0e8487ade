#pragma once
// A real trace viewer for tests: a Unix-domain stream socket "finchTest" in a
// fresh folder that becomes $TMPDIR for this test process. Clients may
// connect and write before Receive() accepts them: the kernel queues both.
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>

#include "support/Scratch.h"

// Points $TMPDIR at a folder for the lifetime of the object.
class ScopedTmpDir {
  public:
    explicit ScopedTmpDir(const std::string& dir) {
        if (const char* old = getenv("TMPDIR")) {
            m_old = old;
            m_hadOld = true;
        }
        setenv("TMPDIR", dir.c_str(), 1);
    }
    ~ScopedTmpDir() {
        if (m_hadOld)
            setenv("TMPDIR", m_old.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

  private:
    std::string m_old;
    bool m_hadOld = false;
};

class TraceListener {
  public:
    TraceListener() : m_tmp(m_folder.Path()) {
        m_listen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = m_folder.Path() + "finchTest";
        if (m_listen < 0 || path.size() >= sizeof(addr.sun_path))
            throw std::runtime_error("no socket");
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            listen(m_listen, 4) != 0)
            throw std::runtime_error("bind/listen failed");
    }
    ~TraceListener() {
        if (m_conn >= 0) close(m_conn);
        if (m_listen >= 0) close(m_listen);
    }
    TraceListener(const TraceListener&) = delete;
    TraceListener& operator=(const TraceListener&) = delete;

    // Accepts the next client (waiting at most 20 s); false when none came.
    bool Accept() {
        pollfd p{m_listen, POLLIN, 0};
        if (poll(&p, 1, 20000) != 1) return false;
        m_conn = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        return m_conn >= 0;
    }

    // Everything the client wrote until it disconnected (or 20 s passed).
    std::string ReceiveAll() {
        if (m_conn < 0 && !Accept()) return {};
        std::string all;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        char buf[4096];
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{m_conn, POLLIN, 0};
            if (poll(&p, 1, 1000) != 1) continue;
            const ssize_t n = read(m_conn, buf, sizeof(buf));
            if (n <= 0) break;
            all.append(buf, static_cast<std::size_t>(n));
        }
        return all;
    }

    // The viewer goes away: the accepted connection and the socket close.
    void Vanish() {
        if (m_conn >= 0) close(m_conn);
        if (m_listen >= 0) close(m_listen);
        m_conn = m_listen = -1;
    }

    const std::string& Folder() const { return m_folder.Path(); }

  private:
    testsupport::Scratch m_folder = testsupport::Scratch::InSystemTemp();  // short socket path
    ScopedTmpDir m_tmp;
    int m_listen = -1;
    int m_conn = -1;
};
