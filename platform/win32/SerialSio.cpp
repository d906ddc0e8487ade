#include "platform/SerialSio.h"

#include <windows.h>

#include <algorithm>
#include <iterator>

namespace platform {

namespace {

constexpr std::uint32_t kReturnAtOnce = 0xFFFFFFFFu;
constexpr DWORD kWriteTimeoutMs = 1000;

}  // namespace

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

void SioLibrary::DeviceDeleter::operator()(Device* device) const { delete device; }

SioLibrary::DevicePtr SioLibrary::OpenDevice(const std::string& path) {
    DevicePtr device(new Device);
    device->handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (device->handle == INVALID_HANDLE_VALUE) return nullptr;
    SetupComm(device->handle, 4096, 4096);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(device->handle, &dcb)) return nullptr;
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
        return nullptr;
    return device;
}

int SioLibrary::SetLineParams(int port, int speedCode, int mode) {
    Device* d = Find(port);
    if (d == nullptr) return SIO_BADPORT;
    const int baud = SioSpeedOfCode(speedCode);
    if (baud < 0) return SIO_BADPARM;
    constexpr struct {
        char letter;
        BYTE parity;
    } kParities[] = {{'N', NOPARITY},
                     {'O', ODDPARITY},
                     {'E', EVENPARITY},
                     {'M', MARKPARITY},
                     {'S', SPACEPARITY}};
    const char letter = SioParityOfMode(mode);
    const auto* match = std::find_if(std::begin(kParities), std::end(kParities),
                                     [letter](const auto& p) { return p.letter == letter; });
    if (match == std::end(kParities)) return SIO_BADPARM;
    const BYTE parity = match->parity;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(d->handle, &dcb)) return SIO_BADPARM;
    dcb.BaudRate = static_cast<DWORD>(baud);
    dcb.ByteSize = static_cast<BYTE>(SioDataBitsOfMode(mode));
    dcb.Parity = parity;
    dcb.fParity = parity != NOPARITY;
    dcb.StopBits = SioStopBitsOfMode(mode) == 2 ? TWOSTOPBITS : ONESTOPBIT;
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
