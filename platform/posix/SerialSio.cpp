#include "platform/SerialSio.h"

#include <libserialport.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/SerialTermios.h"

namespace platform {

namespace sp = serial_posix;

namespace {

constexpr std::uint32_t kReturnAtOnce = 0xFFFFFFFFu;
constexpr int kWriteTimeoutMs = 1000;

}  // namespace

// A port the serial library knows is driven through it; a pseudo-terminal,
// which the library cannot describe (it has no device entry in sysfs), is
// driven as a plain terminal with the same operations.
struct SioLibrary::Device {
    sp_port* port = nullptr;  // libserialport port, or
    int fd = -1;              // the terminal descriptor (always valid while open)
    std::uint32_t readTotal = kReturnAtOnce;

    // Sets or clears DTR (dtr) or RTS.
    bool SetModemLine(bool dtr, bool on) const {
        if (port == nullptr) return sp::SetModemLine(fd, dtr ? TIOCM_DTR : TIOCM_RTS, on);
        if (dtr) return sp_set_dtr(port, on ? SP_DTR_ON : SP_DTR_OFF) == SP_OK;
        return sp_set_rts(port, on ? SP_RTS_ON : SP_RTS_OFF) == SP_OK;
    }

    ~Device() {
        if (port != nullptr) {
            // The lock and exclusive mode were taken on the library's descriptor.
            ioctl(fd, TIOCNXCL);
            sp_close(port);
            sp_free_port(port);
        } else if (fd >= 0) {
            sp::CloseExclusive(fd);
        }
    }
};

void SioLibrary::DeviceDeleter::operator()(Device* device) const { delete device; }

SioLibrary::DevicePtr SioLibrary::OpenDevice(const std::string& path) {
    DevicePtr device(new Device);
    sp_port* lib = nullptr;
    if (sp_get_port_by_name(path.c_str(), &lib) == SP_OK) {
        if (sp_open(lib, SP_MODE_READ_WRITE) != SP_OK) {
            sp_free_port(lib);
            return nullptr;
        }
        int fd = -1;
        sp_get_port_handle(lib, &fd);
        if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
            sp_close(lib);
            sp_free_port(lib);
            return nullptr;
        }
        ioctl(fd, TIOCEXCL);
        sp::RequestLowLatency(fd);
        device->port = lib;
        device->fd = fd;
    } else {
        if (lib != nullptr) sp_free_port(lib);
        device->fd = sp::OpenExclusive(path);
        if (device->fd < 0) return nullptr;
        if (!sp::ConfigureLine(device->fd, 9600, 8, 'N', 1)) return nullptr;
    }
    return device;
}

int SioLibrary::SetLineParams(int port, int speedCode, int mode) {
    Device* d = Find(port);
    if (d == nullptr) return SIO_BADPORT;
    const int baud = SioSpeedOfCode(speedCode);
    const char parity = SioParityOfMode(mode);
    if (baud < 0 || parity == '?') return SIO_BADPARM;
    const int dataBits = SioDataBitsOfMode(mode);
    const int stopBits = SioStopBitsOfMode(mode);
    if (d->port == nullptr) {
        return sp::ConfigureLine(d->fd, baud, dataBits, parity, stopBits) ? SIO_OK : SIO_BADPARM;
    }
    sp_parity p = SP_PARITY_NONE;
    if (parity == 'O') p = SP_PARITY_ODD;
    if (parity == 'E') p = SP_PARITY_EVEN;
    if (parity == 'M') p = SP_PARITY_MARK;
    if (parity == 'S') p = SP_PARITY_SPACE;
    const bool ok = sp_set_baudrate(d->port, baud) == SP_OK &&
                    sp_set_bits(d->port, dataBits) == SP_OK && sp_set_parity(d->port, p) == SP_OK &&
                    sp_set_stopbits(d->port, stopBits) == SP_OK &&
                    sp_set_flowcontrol(d->port, SP_FLOWCONTROL_NONE) == SP_OK;
    return ok ? SIO_OK : SIO_BADPARM;
}

int SioLibrary::SetReadTimeouts(int port, std::uint32_t total, std::uint32_t /*interval*/) {
    Device* d = Find(port);
    if (d == nullptr) return SIO_BADPORT;
    d->readTotal = total;
    return SIO_OK;
}

int SioLibrary::SetDtr(int port, int on) {
    Device* d = Find(port);
    if (d == nullptr) return SIO_BADPORT;
    return d->SetModemLine(true, on != 0) ? SIO_OK : SIO_BADPARM;
}

int SioLibrary::SetRts(int port, int on) {
    Device* d = Find(port);
    if (d == nullptr) return SIO_BADPORT;
    return d->SetModemLine(false, on != 0) ? SIO_OK : SIO_BADPARM;
}

int SioLibrary::Flush(int port, int func) {
    Device* d = Find(port);
    if (d == nullptr) return SIO_BADPORT;
    int queue = TCIOFLUSH;
    if (func == SIO_FLUSH_INPUT) queue = TCIFLUSH;
    if (func == SIO_FLUSH_OUTPUT) queue = TCOFLUSH;
    if (func < SIO_FLUSH_INPUT || func > SIO_FLUSH_BOTH) return SIO_BADPARM;
    return tcflush(d->fd, queue) == 0 ? SIO_OK : SIO_BADPARM;
}

int SioLibrary::Write(int port, const std::uint8_t* data, int len) {
    Device* d = Find(port);
    if (d == nullptr) return SIO_BADPORT;
    if (data == nullptr || len < 0) return SIO_BADPARM;
    if (len == 0) return 0;
    if (d->port != nullptr) {
        const int n = sp_blocking_write(d->port, data, static_cast<size_t>(len), kWriteTimeoutMs);
        return n < 0 ? SIO_WRITEFAIL : n;
    }
    return sp::WriteAll(d->fd, data, len, kWriteTimeoutMs);
}

int SioLibrary::InQueue(int port) {
    Device* d = Find(port);
    if (d == nullptr) return SIO_BADPORT;
    if (d->port != nullptr) {
        const int n = sp_input_waiting(d->port);
        return n < 0 ? SIO_READFAIL : n;
    }
    int n = 0;
    if (ioctl(d->fd, FIONREAD, &n) != 0) return SIO_READFAIL;
    return n;
}

int SioLibrary::Read(int port, std::uint8_t* buffer, int len) {
    Device* d = Find(port);
    if (d == nullptr) return SIO_BADPORT;
    if (buffer == nullptr || len < 0) return SIO_BADPARM;
    if (len == 0) return 0;
    if (d->port != nullptr) {
        const int n =
            d->readTotal == kReturnAtOnce
                ? sp_nonblocking_read(d->port, buffer, static_cast<size_t>(len))
                : sp_blocking_read(d->port, buffer, static_cast<size_t>(len), d->readTotal);
        return n < 0 ? SIO_READFAIL : n;
    }
    if (d->readTotal != kReturnAtOnce) {
        pollfd p{d->fd, POLLIN, 0};
        poll(&p, 1, static_cast<int>(d->readTotal > 60000 ? 60000 : d->readTotal));
    }
    const ssize_t n = read(d->fd, buffer, static_cast<size_t>(len));
    if (n < 0) return errno == EAGAIN ? 0 : SIO_READFAIL;
    return static_cast<int>(n);
}

int SioLibrary::WaitInput(int port, int timeoutMs) {
    Device* d = Find(port);
    if (d == nullptr) return SIO_BADPORT;
    return sp::WaitReadable(d->fd, timeoutMs);
}

}  // namespace platform
