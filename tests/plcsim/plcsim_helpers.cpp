#include "plcsim_helpers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace simtest {

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

Scratch::~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string FreshFolder(const std::string& name) {
    const std::filesystem::path path = std::filesystem::path(FU_TEST_TMP) / "plcsim" / name;
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    return path.string() + "/";
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

namespace {

pid_t Spawn(const std::vector<std::string>& argv, int stdoutFd, int stderrFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, stderrFd, STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

// Reads from fd until the predicate holds, EOF or the deadline.
template <class Done>
void ReadUntil(int fd, std::string* out, long long deadline, Done done) {
    while (!done()) {
        const long long left = deadline - NowMs();
        if (left <= 0) return;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        out->append(buffer, static_cast<std::size_t>(n));
    }
}

int WaitExit(pid_t pid, long long deadline) {
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (NowMs() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(2000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

SimProcess::SimProcess(const std::vector<std::string>& args, const std::string& stderrFile) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const int err = stderrFile.empty()
                        ? open("/dev/null", O_WRONLY | O_CLOEXEC)
                        : open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<std::string> argv = {std::string(FU_BIN_DIR) + "plcsim"};
    argv.insert(argv.end(), args.begin(), args.end());
    m_pid = Spawn(argv, pipeFds[1], err);
    close(pipeFds[1]);
    close(err);
    m_out = pipeFds[0];
    std::string text;
    ReadUntil(m_out, &text, NowMs() + 20000, [&] { return text.find('\n') != std::string::npos; });
    const auto eol = text.find('\n');
    if (eol == std::string::npos) {
        Stop();
        throw std::runtime_error("plcsim printed no terminal path: " + text);
    }
    m_path = text.substr(0, eol);
    m_rest = text.substr(eol + 1);
}

SimProcess::~SimProcess() {
    if (m_pid > 0) Stop();
}

void SimProcess::Signal(int sig) const {
    if (m_pid > 0) kill(m_pid, sig);
}

std::string SimProcess::Stop(int* status) {
    if (m_pid <= 0) return m_rest;
    kill(m_pid, SIGTERM);
    ReadUntil(m_out, &m_rest, NowMs() + 20000, [] { return false; });
    const int code = WaitExit(m_pid, NowMs() + 20000);
    if (status != nullptr) *status = code;
    m_pid = -1;
    close(m_out);
    m_out = -1;
    return m_rest;
}

RunResult Run(const std::vector<std::string>& argv, int timeoutMs) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const pid_t pid = Spawn(argv, pipeFds[1], pipeFds[1]);
    close(pipeFds[1]);
    RunResult result;
    const long long deadline = NowMs() + timeoutMs;
    ReadUntil(pipeFds[0], &result.output, deadline, [] { return false; });
    close(pipeFds[0]);
    result.status = WaitExit(pid, deadline + 2000);
    return result;
}

Terminal::Terminal(const std::string& path) {
    m_fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) throw std::runtime_error("cannot open " + path);
    termios tio{};
    tcgetattr(m_fd, &tio);
    cfmakeraw(&tio);
    tcsetattr(m_fd, TCSANOW, &tio);
}

Terminal::~Terminal() {
    if (m_fd >= 0) close(m_fd);
}

void Terminal::Write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(m_fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            throw std::runtime_error("write failed");
        } else {
            pollfd p{m_fd, POLLOUT, 0};
            poll(&p, 1, 100);
        }
    }
}

std::string Terminal::Read(std::size_t count, int timeoutMs) {
    std::string out;
    ReadUntil(m_fd, &out, NowMs() + timeoutMs, [&] { return out.size() >= count; });
    return out;
}

std::string Terminal::ReadQuiet(int quietMs) {
    std::string out;
    for (;;) {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, quietMs) <= 0) return out;
        char buffer[4096];
        const ssize_t n = read(m_fd, buffer, sizeof buffer);
        if (n <= 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

int Terminal::CountReads(std::size_t count, std::string* bytes, int timeoutMs) {
    int reads = 0;
    const long long deadline = NowMs() + timeoutMs;
    while (bytes->size() < count && NowMs() < deadline) {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(m_fd, buffer, sizeof buffer);
        if (n > 0) {
            bytes->append(buffer, static_cast<std::size_t>(n));
            ++reads;
        }
    }
    return reads;
}

}  // namespace simtest
