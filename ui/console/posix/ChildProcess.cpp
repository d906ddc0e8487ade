#include "ui/console/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

struct CChildProcess::Impl {
    pid_t pid = -1;
    int fd = -1;
    bool ended = false;
    int status = 0;
};

CChildProcess::CChildProcess() : m(std::make_unique<Impl>()) {}

CChildProcess::~CChildProcess() {
    if (m->pid > 0 && !m->ended) {
        kill(m->pid, SIGKILL);
        waitpid(m->pid, nullptr, 0);
    }
    if (m->fd >= 0) close(m->fd);
}

bool CChildProcess::Start(const std::vector<std::string>& argv) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int rc = posix_spawn(&m->pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        m->pid = -1;
        return false;
    }
    m->fd = pipeFds[0];
    fcntl(m->fd, F_SETFL, fcntl(m->fd, F_GETFL) | O_NONBLOCK);
    return true;
}

bool CChildProcess::ReadAvailable(std::string& into) {
    if (m->fd < 0) return false;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(m->fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        close(m->fd);  // end of output, or an error that ends it
        m->fd = -1;
        return false;
    }
}

bool CChildProcess::HasEnded(int& status) {
    if (!m->ended && m->pid > 0) {
        int raw = 0;
        if (waitpid(m->pid, &raw, WNOHANG) == m->pid) {
            m->ended = true;
            m->status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        }
    }
    status = m->status;
    return m->ended || m->pid <= 0;
}

void CChildProcess::Kill() {
    if (m->pid > 0 && !m->ended) kill(m->pid, SIGKILL);
}

void CChildProcess::Interrupt() {
    if (m->pid > 0 && !m->ended) kill(m->pid, SIGTERM);
}
