#include "platform/SerialPort.h"

#include <windows.h>

namespace platform {

namespace {
// The handle is kept in the int member the interface shares with the POSIX
// port; Windows guarantees that handles survive a 32-bit round trip.
HANDLE HandleOf(int fd) { return fd < 0 ? INVALID_HANDLE_VALUE : LongToHandle(fd); }
}  // namespace

SerialPort::~SerialPort() { Close(); }

bool SerialPort::Open(const std::string& path, int baud) {
    Close();
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    SetupComm(h, 1024, 1024);
    PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);

    // Only speed, 8-N-1 and the two modem-line controls change; everything
    // else keeps what the driver reported.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    bool ok = GetCommState(h, &dcb) != 0;
    if (ok) {
        dcb.BaudRate = static_cast<DWORD>(baud);
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        ok = SetCommState(h, &dcb) != 0;
    }
    if (ok) {
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = 5;
        timeouts.ReadTotalTimeoutMultiplier = 1;
        timeouts.ReadTotalTimeoutConstant = 1;
        timeouts.WriteTotalTimeoutMultiplier = 1;
        timeouts.WriteTotalTimeoutConstant = 1;
        ok = SetCommTimeouts(h, &timeouts) != 0;
    }
    if (!ok) {
        CloseHandle(h);
        return false;
    }
    m_fd = HandleToLong(h);
    return true;
}

void SerialPort::Close() {
    if (m_fd >= 0) CloseHandle(HandleOf(m_fd));
    m_fd = -1;
}

bool SerialPort::SetDtr(bool on) {
    return m_fd >= 0 && EscapeCommFunction(HandleOf(m_fd), on ? SETDTR : CLRDTR) != 0;
}

bool SerialPort::SetRts(bool on) {
    return m_fd >= 0 && EscapeCommFunction(HandleOf(m_fd), on ? SETRTS : CLRRTS) != 0;
}

int SerialPort::Read(std::uint8_t* buffer, int count) {
    if (m_fd < 0 || buffer == nullptr || count <= 0) return -1;
    DWORD got = 0;
    if (!ReadFile(HandleOf(m_fd), buffer, static_cast<DWORD>(count), &got, nullptr)) return -1;
    return static_cast<int>(got);
}

bool SerialPort::Write(const std::uint8_t* data, int len) {
    if (m_fd < 0 || data == nullptr || len < 0) return false;
    if (len == 0) return true;
    DWORD written = 0;
    return WriteFile(HandleOf(m_fd), data, static_cast<DWORD>(len), &written, nullptr) != 0 &&
           written == static_cast<DWORD>(len);
}

int SerialPort::WaitInput(int timeoutMs) {
    // The handle is opened without overlapped I/O, where a comm-event wait
    // could not be bounded: look at the driver's input count instead.
    const DWORD start = GetTickCount();
    for (;;) {
        if (m_fd < 0) return -1;
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(HandleOf(m_fd), &errors, &status)) return -1;
        if (status.cbInQue > 0) return 1;
        if (GetTickCount() - start >= static_cast<DWORD>(timeoutMs)) return 0;
        Sleep(1);
    }
}

}  // namespace platform
