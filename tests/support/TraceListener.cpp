#include "support/TraceListener.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "support/Terminal.h"

namespace testsupport {

ScopedTmpDir::ScopedTmpDir(const std::string& dir) {
    if (const char* old = getenv("TMPDIR")) {
        m_old = old;
        m_hadOld = true;
    }
    setenv("TMPDIR", dir.c_str(), 1);
}

ScopedTmpDir::~ScopedTmpDir() {
    if (m_hadOld)
        setenv("TMPDIR", m_old.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

TraceListener::TraceListener() {
    m_listen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = m_folder.Path() + "finchTest";
    if (m_listen < 0 || path.size() >= sizeof(addr.sun_path)) throw std::runtime_error("no socket");
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(m_listen, 4) != 0)
        throw std::runtime_error("bind/listen failed");
}

TraceListener::~TraceListener() { Vanish(); }

bool TraceListener::Accept() {
    pollfd p{m_listen, POLLIN, 0};
    if (poll(&p, 1, 20000) != 1) return false;
    m_conn = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    return m_conn >= 0;
}

std::string TraceListener::ReceiveAll() {
    std::string all;
    if (m_conn >= 0 || Accept()) ReadUntil(m_conn, &all, NowMs() + 20000, [] { return false; });
    return all;
}

std::future<std::string> TraceListener::ReceiveWhileRunning(int limitMs) {
    return std::async(std::launch::async, [this, limitMs] {
        std::string all;
        if (m_conn >= 0 || Accept())
            ReadUntil(m_conn, &all, NowMs() + limitMs, [] { return false; });
        return all;
    });
}

std::string TraceListener::Receive(std::size_t count) {
    std::string text;
    if (m_conn >= 0 || Accept())
        ReadUntil(m_conn, &text, NowMs() + 20000, [&] { return text.size() >= count; });
    return text;
}

void TraceListener::Vanish() {
    if (m_conn >= 0) close(m_conn);
    if (m_listen >= 0) close(m_listen);
    m_conn = m_listen = -1;
}

}  // namespace testsupport
