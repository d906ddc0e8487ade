#include "zanupdate/SystemAccess.h"

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace zanupdate {

LocalDateTime LocalNow() {
    const time_t now = time(nullptr);
    struct tm local {};
    LocalDateTime result;
    if (localtime_r(&now, &local) == nullptr) return result;
    result.year = local.tm_year + 1900;
    result.month = local.tm_mon + 1;
    result.day = local.tm_mday;
    result.hour = local.tm_hour;
    result.minute = local.tm_min;
    result.second = local.tm_sec;
    return result;
}

std::string UpdaterPath(const std::string& folder) { return folder + "Update_TAM"; }

void StartUpdater(const std::string& folder) {
    // The parameter text " e update_src.dll" is split at blanks the way a
    // Windows program splits its command line: argv = {path, "e",
    // "update_src.dll"}. The updater ignores it; it is passed for peers that
    // look at it.
    //
    // A short-lived shell starts the updater in the background, in the
    // library's folder, and exits at once; the library waits for the shell.
    // So the updater is not a child of the host program and never lingers in
    // it as a zombie when the host does not reap its children.
    const std::string path = UpdaterPath(folder);
    std::vector<char> folderArg(folder.begin(), folder.end());
    folderArg.push_back('\0');
    std::vector<char> program(path.begin(), path.end());
    program.push_back('\0');
    char shell[] = "/bin/sh";
    char dashC[] = "-c";
    char script[] = "cd -- \"$1\" || exit 1; \"$2\" e update_src.dll & exit 0";
    char name[] = "sh";
    char* argv[] = {shell, dashC, script, name, folderArg.data(), program.data(), nullptr};

    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) return;
    // Its own session, so the updater outlives the host program and is not
    // hit by signals sent to the host's terminal or process group.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    if (posix_spawn(&pid, shell, nullptr, &attributes, argv, environ) == 0) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    posix_spawnattr_destroy(&attributes);
}

namespace {

bool ReadSmallFile(const std::string& path, std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    char buffer[2048];
    const std::size_t count = std::fread(buffer, 1, sizeof buffer, file);
    std::fclose(file);
    text.assign(buffer, count);
    return true;
}

// A process that has ended but not been reaped ('Z') or is being torn down
// ('X') is not running.
bool IsRunning(const std::string& procDir) {
    std::string stat;
    if (!ReadSmallFile(procDir + "/stat", stat)) return false;
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return false;
    const char state = stat[close + 2];
    return state != 'Z' && state != 'X';
}

// The process belongs to the caller's user: its real, effective and saved
// user ids are all the caller's effective one. A set-user-id program started
// by this user, or any process of another user, is someone else's even when
// the caller (root) could signal it.
bool OwnedByCaller(const std::string& procDir) {
    std::string status;
    if (!ReadSmallFile(procDir + "/status", status)) return false;
    const auto at = status.find("\nUid:");
    if (at == std::string::npos) return false;
    const char* cursor = status.c_str() + at + 5;
    const uid_t caller = geteuid();
    for (int field = 0; field < 3; ++field) {
        char* end = nullptr;
        const unsigned long uid = std::strtoul(cursor, &end, 10);
        if (end == cursor || static_cast<uid_t>(uid) != caller) return false;
        cursor = end;
    }
    return true;
}

// The executable's file name from /proc/<pid>/exe; when that link cannot be
// read (another user's process), the name the kernel keeps in comm.
std::string ExecutableName(const std::string& procDir) {
    char target[4096];
    const ssize_t length = readlink((procDir + "/exe").c_str(), target, sizeof target - 1);
    if (length > 0) {
        std::string path(target, static_cast<std::size_t>(length));
        const std::string deleted = " (deleted)";
        if (path.size() > deleted.size() &&
            path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
            path.resize(path.size() - deleted.size());
        const auto slash = path.rfind('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }
    std::string comm;
    if (!ReadSmallFile(procDir + "/comm", comm)) return {};
    while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) comm.pop_back();
    return comm;
}

// Ends process `pid` when it is still the one the checks describe. The
// process is pinned by a pidfd before it is looked at, so a process id that
// is taken over by a new process between the look and the signal cannot
// send the signal elsewhere.
bool EndIfOwnAndNamed(pid_t pid, const char* exeName) {
    const std::string dir = "/proc/" + std::to_string(pid);
    // The system calls themselves: the C library's own wrappers are newer
    // than some systems the library runs on.
    const int pinned = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pinned < 0 && errno != ENOSYS) return false;  // gone already
    const bool matches = ExecutableName(dir) == exeName && IsRunning(dir) && OwnedByCaller(dir);
    if (matches) {
        if (pinned >= 0)
            syscall(SYS_pidfd_send_signal, pinned, SIGKILL, nullptr, 0);
        else
            kill(pid, SIGKILL);  // a kernel without pidfds
    }
    if (pinned >= 0) close(pinned);
    return matches;
}

}  // namespace

void TerminateFirstOwnProcessNamed(const char* exeName) {
    if (exeName == nullptr) return;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return;
    std::vector<pid_t> pids;
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && pid > 0)
            pids.push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
    // "First" in process-list order: the oldest process id first.
    std::sort(pids.begin(), pids.end());
    for (const pid_t pid : pids) {
        // The name first, without pinning every process on the system.
        if (ExecutableName("/proc/" + std::to_string(pid)) != exeName) continue;
        if (EndIfOwnAndNamed(pid, exeName)) return;
    }
}

}  // namespace zanupdate
