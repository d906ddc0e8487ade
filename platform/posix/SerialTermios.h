#pragma once
// Terminal-device helpers shared by the OS-API port and the sio library's
// pseudo-terminal path.
#include <string>

namespace platform::serial_posix {

// Opens a terminal device read/write, non-blocking, without making it the
// controlling terminal, and takes it exclusively (an advisory lock plus the
// terminal's exclusive mode). -1 when missing, busy or not a terminal.
int OpenExclusive(const std::string& path);
// Leaves exclusive mode, drops the lock and closes.
void CloseExclusive(int fd);

// Raw line at `baud` (any value; non-standard ones through the custom-rate
// interface), dataBits 5-8, parity 'N', 'O', 'E', 'M' or 'S', stopBits 1/2.
bool ConfigureLine(int fd, int baud, int dataBits, char parity, int stopBits);
// Speeds without a standard code (separate unit: the kernel's termios2).
bool SetCustomBaud(int fd, int baud);
int ReadCustomBaud(int fd);

// Sets or clears a modem line (TIOCM_DTR, TIOCM_RTS). A device without modem
// lines (a pseudo-terminal) is not an error.
bool SetModemLine(int fd, int bit, bool on);

// Waits up to timeoutMs for room and writes everything; bytes written.
int WriteAll(int fd, const unsigned char* data, int len, int timeoutMs);

// Waits at most timeoutMs for bytes to read: 1 readable, 0 none, -1 when
// the device is gone (hang-up, error).
int WaitReadable(int fd, int timeoutMs);

// Asks the driver to hand received bytes on at once (ASYNC_LOW_LATENCY).
// Drivers that do not know the request (pseudo-terminals, some adapters)
// refuse it; the port works as before then.
void RequestLowLatency(int fd);

// Milliseconds of a monotonic clock.
long long NowMs();

}  // namespace platform::serial_posix
