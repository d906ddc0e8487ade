#pragma once
// The socket calls under TcpSocket (platform/TcpSocket.cpp writes the
// connection's logic once over them). POSIX sockets and Winsock share the
// BSD calls (getaddrinfo, connect, send, recv); they differ in the handle,
// the error codes, closing, waiting and the options set on a connection,
// which posix/TcpSocket.cpp and win32/TcpSocket.cpp provide.
#include <chrono>
#include <cstdint>
#include <string>

#ifdef _WIN32
// winsock2.h before windows.h (which would bring the old winsock.h).
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace platform::socket_calls {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kInvalid = INVALID_SOCKET;
#else
using Socket = int;
constexpr Socket kInvalid = -1;
#endif
using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, 0 when it has passed.
int MsLeft(Clock::time_point deadline);

// Starts the system's sockets once for the process; false with the reason.
bool Start(std::string* error);
// The text of an error code of the socket calls, and of getaddrinfo's.
std::string ErrorText(int code);
std::string ResolveErrorText(int code);
// The error code of the last failed call.
int LastError();
// True when the last call failed only because it would have to wait (a
// connect still going on, a send buffer full, nothing to receive), or was
// interrupted and may simply be repeated.
bool WouldBlock();
bool Interrupted();

// A socket for the address that does not block (and is not inherited).
Socket OpenNonBlocking(const addrinfo* address, std::string* error);
// Options of a connected socket: small writes at once, every received
// segment acknowledged at once where the system allows it.
void TuneConnected(Socket s);
// Renews the acknowledge-at-once option after a read, where the system
// drops it after a while.
void AfterRead(Socket s);
// The error a connect ended with (0 when it connected).
int ConnectError(Socket s);
void Close(Socket s);

// Waits until the socket can be written (write) or read, or the deadline
// passes: 1 ready (a failed or closed connection counts as readable), 0
// time-out, -1 error.
int WaitUntil(Socket s, bool write, Clock::time_point deadline);
// send and recv without waiting: bytes moved, or -1 (see LastError).
int SendSome(Socket s, const std::uint8_t* data, int len);
int ReceiveSome(Socket s, std::uint8_t* buffer, int capacity);

}  // namespace platform::socket_calls
