// The lock is a file under the user's runtime folder (XDG_RUNTIME_DIR, else
// /run/lock, else the temporary folder) held with flock: the system lets it
// go when the process ends, however it ends. The file names the holder's
// process for the refusal of a second updater.
#include "ui/console/DeviceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

struct CDeviceLock::Handle {
    int fd = -1;
};

namespace {

std::string LockFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0' && access(runtime, W_OK) == 0) return runtime;
    if (access("/run/lock", W_OK) == 0) return "/run/lock";
    std::error_code ec;
    const auto temp = std::filesystem::temp_directory_path(ec);
    return ec ? "/tmp" : temp.string();
}

// "process 1234 (flashupdate-cli)" from the pid the holder wrote.
std::string HolderOf(int fd) {
    char text[32] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    const long pid = n > 0 ? std::strtol(text, nullptr, 10) : 0;
    if (pid <= 0) return {};
    std::string name;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::getline(comm, name);
    return "process " + std::to_string(pid) + (name.empty() ? "" : " (" + name + ")");
}

// Without the pid the lock holds all the same; a refusal then names no process.
bool WritePid(int fd) {
    const std::string pid = std::to_string(getpid()) + "\n";
    return ftruncate(fd, 0) == 0 && pwrite(fd, pid.data(), pid.size(), 0) >= 0;
}

}  // namespace

CDeviceLock::CDeviceLock() : m_handle(std::make_unique<Handle>()) {}

CDeviceLock::~CDeviceLock() {
    if (m_handle->fd >= 0) close(m_handle->fd);
}

bool CDeviceLock::Take(const std::string& device, std::string& holder) {
    holder.clear();
    const std::string path = LockFolder() + "/" + DeviceLockName(device) + ".lock";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // A folder that takes no lock file locks nothing: the run goes on as before.
    if (fd < 0) return true;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        holder = HolderOf(fd);
        close(fd);
        return false;
    }
    WritePid(fd);
    m_handle->fd = fd;
    return true;
}
