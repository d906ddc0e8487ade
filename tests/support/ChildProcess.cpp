#include "support/ChildProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/Scratch.h"
#include "support/Terminal.h"

extern char** environ;

namespace testsupport {

namespace {

std::vector<std::string> MergedEnvironment(const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> all;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos) all[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [key, value] : extra) all[key] = value;
    std::vector<std::string> out;
    for (const auto& [key, value] : all) out.push_back(key + "=" + value);
    return out;
}

// fork and exec for a child that must run as another user (posix_spawn
// cannot change the user). Only async-signal-safe calls after the fork.
pid_t SpawnAsUser(char* const* argv, char* const* envp, const SpawnOptions& options) {
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = fork();
    if (pid == 0) {
        if (options.ownProcessGroup) setpgid(0, 0);
        dup2(in, STDIN_FILENO);
        if (options.stdoutFd >= 0) dup2(options.stdoutFd, STDOUT_FILENO);
        if (options.stderrFd >= 0) dup2(options.stderrFd, STDERR_FILENO);
        if (setgroups(0, nullptr) != 0 || setgid(options.asUser->gid) != 0 ||
            setuid(options.asUser->uid) != 0)
            _exit(126);
        execvpe(argv[0], argv, envp);
        _exit(127);
    }
    if (in >= 0) close(in);
    return pid;
}

}  // namespace

std::optional<OtherUser> OtherUserForTests() {
    if (geteuid() != 0) return std::nullopt;
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) return OtherUser{65534, 65534};
    return OtherUser{nobody->pw_uid, nobody->pw_gid};
}

pid_t Spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const std::vector<std::string> envStrings = MergedEnvironment(options.env);
    std::vector<char*> envp;
    for (const auto& e : envStrings) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (options.asUser) return SpawnAsUser(args.data(), envp.data(), options);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (options.stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, options.stdoutFd, 1);
    if (options.stderrFd >= 0) posix_spawn_file_actions_adddup2(&actions, options.stderrFd, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (options.ownProcessGroup) {
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
    }
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return pid;
}

bool WaitPid(pid_t pid, int timeoutMs, int* status) {
    const long long deadline = NowMs() + timeoutMs;
    for (;;) {
        const pid_t r = waitpid(pid, status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) return true;
        if (NowMs() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int WaitExit(pid_t pid, int timeoutMs) {
    int status = 0;
    if (!WaitPid(pid, timeoutMs, &status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Bin(const std::string& program) { return std::string(FU_BIN_DIR) + program; }

SimProcess::SimProcess(const std::vector<std::string>& args, const std::string& stderrFile) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const int err = stderrFile.empty()
                        ? open("/dev/null", O_WRONLY | O_CLOEXEC)
                        : open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<std::string> argv = {Bin("plcsim")};
    argv.insert(argv.end(), args.begin(), args.end());
    SpawnOptions options;
    options.stdoutFd = pipeFds[1];
    options.stderrFd = err;
    m_pid = Spawn(argv, options);
    close(pipeFds[1]);
    close(err);
    m_out = pipeFds[0];
    if (m_pid < 0) throw std::runtime_error("cannot start plcsim");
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
    const int code = WaitExit(m_pid, 20000);
    if (status != nullptr) *status = code;
    m_pid = -1;
    close(m_out);
    m_out = -1;
    return m_rest;
}

Process::Process(const std::vector<std::string>& argv) {
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) return;
    SpawnOptions options;
    options.stdoutFd = pipefd[1];
    options.stderrFd = pipefd[1];
    m_pid = Spawn(argv, options);
    close(pipefd[1]);
    m_fd = pipefd[0];
}

Process::~Process() {
    if (m_pid > 0 && m_status < 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_fd >= 0) close(m_fd);
}

bool Process::ReadSome(int timeoutMs) {
    if (m_fd < 0) return false;
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return true;  // nothing yet
    char buf[4096];
    const ssize_t n = read(m_fd, buf, sizeof buf);
    if (n <= 0) {
        close(m_fd);
        m_fd = -1;
        return false;  // end of output
    }
    m_output.append(buf, static_cast<std::size_t>(n));
    return true;
}

bool Process::WaitFor(const std::string& text, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (m_output.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end) return false;
        if (!ReadSome(100)) return m_output.find(text) != std::string::npos;
    }
    return true;
}

int Process::Wait(std::chrono::seconds limit) {
    if (m_pid <= 0) return -1;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (m_status < 0) {
        int status = 0;
        const pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() > end) kill(m_pid, SIGKILL);
        ReadSome(50);
    }
    while (ReadSome(50) && m_fd >= 0) {
    }
    return m_status;
}

void Process::Signal(int signal) {
    if (m_pid > 0 && m_status < 0) kill(m_pid, signal);
}

RunResult Run(const std::vector<std::string>& argv, int timeoutMs, const SpawnOptions& options) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    SpawnOptions toPipe = options;
    toPipe.stdoutFd = pipeFds[1];
    toPipe.stderrFd = pipeFds[1];
    const pid_t pid = Spawn(argv, toPipe);
    close(pipeFds[1]);
    if (pid < 0) throw std::runtime_error("cannot start " + argv[0]);
    RunResult result;
    const long long deadline = NowMs() + timeoutMs;
    ReadUntil(pipeFds[0], &result.output, deadline, [] { return false; });
    close(pipeFds[0]);
    result.status = WaitExit(pid, static_cast<int>(deadline + 2000 - NowMs()));
    return result;
}

RunResult RunShell(const std::string& command, int timeoutMs) {
    return Run({"/bin/sh", "-c", command}, timeoutMs);
}

}  // namespace testsupport
