#pragma once
// The client end of the trace channel: a local stream that an outside trace
// viewer serves (Windows: the named pipe \\.\pipe\finchTest; POSIX: the
// Unix-domain stream socket "finchTest" in $TMPDIR, default /tmp).
#include <cstddef>
#include <memory>
#include <string>

namespace platform {

class ITraceTransport {
  public:
    virtual ~ITraceTransport() = default;
    // Connects to the viewer. Returns false at once when nobody listens;
    // waits at most 5000 ms for a viewer that is busy.
    virtual bool Connect() = 0;
    // Writes the bytes as one write. Failures are silent (false); a viewer that
    // went away or stopped reading never stops or kills the program.
    virtual bool Write(const char* data, std::size_t length) = 0;
    // Disconnects; harmless when not connected.
    virtual void Close() = 0;
};

// The platform's transport to the trace viewer.
std::unique_ptr<ITraceTransport> MakeTraceTransport();

// Where the platform's transport connects (POSIX: "$TMPDIR/finchTest").
std::string TraceEndpoint();

}  // namespace platform
