#pragma once
// The serving end of the updater's trace channel: the Unix-domain socket
// "finchTest" in $TMPDIR on Linux, the named pipe \\.\pipe\finchTest on
// Windows. Each updater that starts while the viewer runs connects once.
#include <cstddef>
#include <memory>
#include <string>

// One connected updater.
class ITraceClient {
  public:
    virtual ~ITraceClient() = default;
    // Blocks until bytes arrive; 0 when the updater has gone.
    virtual std::size_t Read(char* buffer, std::size_t size) = 0;
};

class ITraceServer {
  public:
    virtual ~ITraceServer() = default;
    // Claims the channel; false with the reason when another viewer holds it
    // or the system refuses.
    virtual bool Listen(std::string& error) = 0;
    // Waits for the next updater; null when the channel failed.
    virtual std::unique_ptr<ITraceClient> Accept() = 0;
};

std::unique_ptr<ITraceServer> MakeTraceServer();
