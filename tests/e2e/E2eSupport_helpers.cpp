#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "tests/e2e/E2eSupport.h"

extern char** environ;

namespace e2e {

std::string Bin(const char* program) { return std::string(FU_BIN_DIR) + program; }

Process::Process(const std::vector<std::string>& argv) {
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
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

static void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

static std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    return v;
}

std::vector<std::uint8_t> MakeFirmware(const std::string& cpu, int size, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> b(static_cast<std::size_t>(size));
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    if (cpu == "LPC2364") {
        // Eight ARM branch instructions; word 5 makes the eight add up to 0.
        for (int i = 0; i < 8; ++i) Put32(b, static_cast<std::size_t>(4 * i), 0xEA000000u + 0x3Eu);
        std::uint32_t sum = 0;
        for (int i = 0; i < 8; ++i)
            if (i != 5) sum += Get32(b, static_cast<std::size_t>(4 * i));
        Put32(b, 20, 0u - sum);
    } else {
        Put32(b, 0, 0x10008000u);  // initial stack pointer in local SRAM
        for (int i = 1; i < 8; ++i)
            Put32(b, static_cast<std::size_t>(4 * i),
                  0x00000101u + 4u * static_cast<std::uint32_t>(i));
        Put32(b, 28, 0);  // the updater fills in the checksum
    }
    return b;
}

std::vector<std::uint8_t> ExpectedFlash(const std::string& cpu,
                                        const std::vector<std::uint8_t>& image) {
    std::vector<std::uint8_t> flash = image;
    if (cpu != "LPC2364" && flash.size() >= 32) {
        std::uint32_t sum = 0;
        for (int i = 0; i < 7; ++i) sum += Get32(flash, static_cast<std::size_t>(4 * i));
        Put32(flash, 28, 0u - sum);
    }
    return flash;
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

void WriteHandoverFlag(const std::string& folder, int port, std::uint32_t baud,
                       const std::string& image) {
    std::vector<std::uint8_t> flag(100, 0);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    flag[4] = static_cast<std::uint8_t>(local.tm_year + 1900 - 2000);
    flag[5] = static_cast<std::uint8_t>(local.tm_mon + 1);
    flag[6] = static_cast<std::uint8_t>(local.tm_mday);
    flag[7] = static_cast<std::uint8_t>(local.tm_hour);
    flag[8] = static_cast<std::uint8_t>(local.tm_min);
    flag[9] = static_cast<std::uint8_t>(local.tm_sec);
    flag[10] = static_cast<std::uint8_t>(port >> 8);  // big-endian
    flag[11] = static_cast<std::uint8_t>(port);
    for (int i = 0; i < 4; ++i) flag[14 + i] = static_cast<std::uint8_t>(baud >> (24 - 8 * i));
    flag.push_back(static_cast<std::uint8_t>(image.size()));
    flag.insert(flag.end(), image.begin(), image.end());
    WriteFile(folder + "quil2.bin.flg", flag);
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Workspace::Workspace(const std::string& name) {
    folder = std::string(FU_TEST_TMP) + "e2e-" + name + "/";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
}

Workspace::~Workspace() { std::filesystem::remove_all(folder); }

bool Workspace::PackImage(const std::vector<std::uint8_t>& bytes, const std::string& imageName) {
    firmware = bytes;
    WriteFile(folder + "fw.bin", bytes);
    Process pack({Bin("imagepack"), "pack", "--binary", folder + "fw.bin", "--address", "0", "-o",
                  folder + imageName, "--seed", "7"});
    return pack.Wait(std::chrono::seconds(60)) == 0;
}

}  // namespace e2e
