#include "platform/PortProbe.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::string Remedy(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return "; add the user to the dialout group (sudo usermod -aG dialout $USER, then "
                   "log in again)";
        case EBUSY:
            return "; another program holds it (a terminal program, ModemManager, another "
                   "updater): close it";
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return "; flashupdate-cli --list-ports lists the ports there are";
        default:
            return "";
    }
}

}  // namespace

namespace platform {

std::string PortOpenProblem(const std::string& device) {
    if (device.empty()) return "no device: the port number names none";
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        return device + ": " + std::strerror(error) + Remedy(error);
    }
    std::string problem;
    if (!isatty(fd))
        problem = device + ": not a serial port (not a terminal device)";
    else if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        problem = device + ": " + std::strerror(EBUSY) + Remedy(EBUSY);
    close(fd);
    return problem;
}

}  // namespace platform
