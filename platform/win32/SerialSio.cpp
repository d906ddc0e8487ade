#include "platform/SerialSio.h"

#include <windows.h>

#include <iterator>

#include "platform/PortNames.h"

namespace platform {

namespace {

constexpr int kSpeeds[] = {50,   75,   110,  134,   150,   300,   600,    1200,   1800,   2400,
                           4800, 7200, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
constexpr std::uint32_t kReturnAtOnce = 0xFFFFFFFFu;
constexpr DWORD kWriteTimeoutMs = 1000;

}  // namespace

int SioSpeedOfCode(int code) {
    if (code < 0 || code >= static_cast<int>(std::size(kSpeeds))) return -1;
    return kSpeeds[code];
}

// One open port: a Win32 comm handle.
struct SioLibrary::Device {
    HANDLE handle = INVALID_HANDLE_VALUE;

    ~Device() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }

    // Reads return what is queued (total = all ones) or wait at most `total` ms.
    bool ApplyTimeouts(std::uint32_t total) const {
        COMMTIMEOUTS timeouts{};
        if (total == kReturnAtOnce) {
            timeouts.ReadIntervalTimeout = MAXDWORD;
        } else {
            timeouts.ReadTotalTimeoutConstant = total;
        }
        timeouts.WriteTotalTimeoutConstant = kWriteTimeoutMs;
        return SetCommTimeouts(handle, &timeouts) != 0;
    }
};

SioLibrary::SioLibrary(std::string programFolder) : m_programFolder(std::move(programFolder)) {}

SioLibrary::~SioLibrary() = default;

SioLibrary::Device* SioLibrary::Find(int port) {
    const auto it = m_devices.find(port);
    return it == m_devices.end() ? nullptr : it->second.get();
}

int SioLibrary::Open(int port) {
    if (port <= 0 || Find(port) != nullptr) return SIO_BADPORT;
    const std::string path =
        m_override.empty() ? SerialPortPath(port, m_programFolder) : m_override;
    if (path.empty()) return SIO_BADPORT;
    auto device = std::make_unique<Device>();
    device->handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (device->handle == INVALID_HANDLE_VALUE) return SIO_OPENFAIL;
    SetupComm(device->handle, 4096, 4096);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(device->handle, &dcb)) return SIO_OPENFAIL;
    dcb.fBinary = TRUE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.BaudRate = 9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    if (!SetCommState(device->handle, &dcb) || !device->ApplyTimeouts(kReturnAtOnce))
        return SIO_OPENFAIL;
    m_devices[port] = std::move(device);
    return SIO_OK;
}

int SioLibrary::Close(int port) {
    if (m_devices.erase(port) == 0) return SIO_BADPORT;
    return SIO_OK;
}

int SioLibrary::SetLineParams(int port, int speedCode, int mode) {
    Device* d = Find(port);
    if (d == nullptr) return SIO_BADPORT;
    const int baud = SioSpeedOfCode(speedCode);
    if (baud < 0) return SIO_BADPARM;
    BYTE parity = NOPARITY;
    switch (mode & SIO_PARITY_MASK) {
        case 0x00:
            parity = NOPARITY;
            break;
        case SIO_PARITY_ODD:
            parity = ODDPARITY;
            break;
        case SIO_PARITY_EVEN:
            parity = EVENPARITY;
            break;
        case 0x28:
            parity = MARKPARITY;
            break;
        case 0x38:
            parity = SPACEPARITY;
            break;
        default:
            return SIO_BADPARM;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(d->handle, &dcb)) return SIO_BADPARM;
    dcb.BaudRate = static_cast<DWORD>(baud);
    dcb.ByteSize = static_cast<BYTE>(5 + (mode & SIO_BIT_MASK));
    dcb.Parity = parity;
    dcb.fParity = parity != NOPARITY;
    dcb.StopBits = (mode & SIO_STOP_2) != 0 ? TWOSTOPBITS : ONESTOPBIT;
    return SetCommState(d->handle, &dcb) ? SIO_OK : SIO_BADPARM;
}

int SioLibrary::SetReadTimeouts(int port, std::uint32_t total, std::uint32_t /*interval*/) {
    Device* d = Find(port);
    if (d == nullptr) return SIO_BADPORT;
    return d->ApplyTimeouts(total) ? SIO_OK : SIO_BADPARM;
}

int SioLibrary::SetDtr(int port, int on) {
    Device* d = Find(port);
    if (d == nullptr) return SIO_BADPORT;
    return EscapeCommFunction(d->handle, on != 0 ? SETDTR : CLRDTR) ? SIO_OK : SIO_BADPARM;
}

int SioLibrary::SetRts(int port, int on) {
    Device* d = Find(port);
    if (d == nullptr) return SIO_BADPORT;
    return EscapeCommFunction(d->handle, on != 0 ? SETRTS : CLRRTS) ? SIO_OK : SIO_BADPARM;
}

int SioLibrary::Flush(int port, int func) {
    Device* d = Find(port);
    if (d == nullptr) return SIO_BADPORT;
    DWORD flags = PURGE_RXCLEAR | PURGE_TXCLEAR;
    if (func == SIO_FLUSH_INPUT) flags = PURGE_RXCLEAR;
    if (func == SIO_FLUSH_OUTPUT) flags = PURGE_TXCLEAR;
    if (func < SIO_FLUSH_INPUT || func > SIO_FLUSH_BOTH) return SIO_BADPARM;
    return PurgeComm(d->handle, flags) ? SIO_OK : SIO_BADPARM;
}

int SioLibrary::Write(int port, const std::uint8_t* data, int len) {
    Device* d = Find(port);
    if (d == nullptr) return SIO_BADPORT;
    if (data == nullptr || len < 0) return SIO_BADPARM;
    if (len == 0) return 0;
    DWORD written = 0;
    if (!WriteFile(d->handle, data, static_cast<DWORD>(len), &written, nullptr))
        return written > 0 ? static_cast<int>(written) : SIO_WRITEFAIL;
    return static_cast<int>(written);
}

int SioLibrary::InQueue(int port) {
    Device* d = Find(port);
    if (d == nullptr) return SIO_BADPORT;
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(d->handle, &errors, &status)) return SIO_READFAIL;
    return static_cast<int>(status.cbInQue);
}

int SioLibrary::Read(int port, std::uint8_t* buffer, int len) {
    Device* d = Find(port);
    if (d == nullptr) return SIO_BADPORT;
    if (buffer == nullptr || len < 0) return SIO_BADPARM;
    if (len == 0) return 0;
    DWORD got = 0;
    if (!ReadFile(d->handle, buffer, static_cast<DWORD>(len), &got, nullptr)) return SIO_READFAIL;
    return static_cast<int>(got);
}

int SioLibrary::WaitInput(int port, int timeoutMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        const int waiting = InQueue(port);
        if (waiting != 0) return waiting > 0 ? 1 : waiting;
        if (GetTickCount() - start >= static_cast<DWORD>(timeoutMs)) return 0;
        Sleep(1);
    }
}

}  // namespace platform
