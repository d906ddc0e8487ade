// The locks are files in one folder for every user, /run/lock/flashupdate
// (the package makes it at boot, sticky and writable by all as /run/lock
// is), held with flock: the system lets a lock go when its process ends,
// however it ends. Nothing is ever written into a lock file; the holder of a
// lock is found in the kernel's own list, /proc/locks.
//
// Every step refuses rather than goes on without the lock: a folder that is
// a link, that belongs to another user or that others may write into
// without the sticky bit (they could remove a lock file under its holder);
// a lock file that is a link, not a plain file, or one that cannot be opened.
// FLASHUPDATE_LOCK_DIR names another folder (a build tree's tests); it must
// pass the same checks.
#include "ui/console/DeviceLock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/PrintableText.h"

struct CDeviceLock::Handle {
    std::vector<int> fds;
};

namespace {

constexpr const char kSystemFolder[] = "/run/lock/flashupdate";
constexpr const char kFolderVariable[] = "FLASHUPDATE_LOCK_DIR";

std::string UserName(uid_t uid) {
    const passwd* user = getpwuid(uid);
    return user != nullptr ? platform::PrintableText(user->pw_name) : "uid " + std::to_string(uid);
}

std::string SystemText(int error) { return std::strerror(error); }

// The lock folder, opened without following a link and checked. -1 with the
// reason in `problem` when it cannot be used.
int OpenLockFolder(std::string& problem) {
    const char* named = std::getenv(kFolderVariable);
    const std::string path = named != nullptr && *named != '\0' ? named : kSystemFolder;
    // Made here when the package has not (a build tree): sticky and writable
    // by all, as the package makes it.
    const bool made = path == kSystemFolder && mkdir(path.c_str(), 01777) == 0;
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        problem = "the lock folder " + path + " cannot be opened (" + SystemText(errno) +
                  (errno == ELOOP || errno == ENOTDIR ? ": it is no folder" : "") + ")";
        return -1;
    }
    if (made) fchmod(fd, 01777);  // whatever this process's umask took away
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        problem = "the lock folder " + path + " cannot be read (" + SystemText(errno) + ")";
    } else if (st.st_uid != 0 && st.st_uid != geteuid()) {
        problem = "the lock folder " + path + " belongs to " + UserName(st.st_uid) +
                  ", not to root or to this user";
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
        problem = "others may remove lock files from the lock folder " + path +
                  " (it is writable by others and not sticky)";
    }
    if (problem.empty()) return fd;
    close(fd);
    return -1;
}

// The lock file `name`, made when missing, opened without following a link
// and read-only (a lock needs no more). Every user may open the file: the
// lock is one for all who run the updater.
int OpenLockFile(int folder, const std::string& name, std::string& problem) {
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = openat(folder, name.c_str(), flags | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) fchmod(fd, 0644);
    // Not created again: O_CREAT on a file of another user in a sticky
    // folder may be refused where opening it is not.
    if (fd < 0 && errno == EEXIST) fd = openat(folder, name.c_str(), flags);
    if (fd < 0) {
        const int error = errno;
        struct stat st {};
        const bool seen = fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (error == ELOOP || (seen && S_ISLNK(st.st_mode)))
            problem = "its lock file " + name + " is a link";
        else if (error == EACCES && seen)
            problem = "its lock file " + name + " belongs to " + UserName(st.st_uid) +
                      " and cannot be opened";
        else
            problem = "its lock file " + name + " cannot be opened (" + SystemText(error) + ")";
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        problem = "its lock file " + name + " is not a plain file";
        close(fd);
        return -1;
    }
    return fd;
}

// "process 1234 (flashupdate-cli)": the process that holds a lock on the
// file, from the kernel's list of locks; empty when the list does not say.
std::string HolderOf(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return {};
    char file[64];
    std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's
        // line has "->" after the number.
        std::istringstream fields(line);
        std::string number, kind, advisory, mode, pid, where;
        fields >> number >> kind >> advisory >> mode >> pid >> where;
        if (kind != "FLOCK" || where != file) continue;
        std::string name;
        std::ifstream comm("/proc/" + pid + "/comm");
        std::getline(comm, name);
        return "process " + pid + (name.empty() ? "" : " (" + platform::PrintableText(name) + ")");
    }
    return {};
}

}  // namespace

CDeviceLock::CDeviceLock() : m_handle(std::make_unique<Handle>()) {}

CDeviceLock::~CDeviceLock() {
    for (const int fd : m_handle->fds) close(fd);
}

bool CDeviceLock::Take(const platform::PortAddress& port, std::string& refusal) {
    refusal.clear();
    const std::string device = platform::PrintableText(DeviceShownName(port));
    const auto cannotLock = [&](const std::string& problem) {
        refusal = device + " cannot be locked for this run: " + problem +
                  "; nothing was sent (see \"One updater per device\" in the manual)";
        return false;
    };
    std::string problem;
    const int folder = OpenLockFolder(problem);
    if (folder < 0) return cannotLock(problem);
    bool taken = true;
    for (const std::string& name : DeviceLockNames(port)) {
        const int fd = OpenLockFile(folder, name + ".lock", problem);
        if (fd < 0) {
            taken = cannotLock(problem);
            break;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) {
                taken = cannotLock(name + ".lock: " + SystemText(errno));
                close(fd);
                break;
            }
            const std::string holder = HolderOf(fd);
            close(fd);
            refusal = device + " is in use by another updater" +
                      (holder.empty() ? "" : " (" + holder + ")") +
                      "; nothing was sent: try again once it has ended";
            taken = false;
            break;
        }
        m_handle->fds.push_back(fd);
    }
    close(folder);
    if (taken) return true;
    for (const int fd : m_handle->fds) close(fd);
    m_handle->fds.clear();
    return false;
}
