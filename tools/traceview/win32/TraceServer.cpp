#include "tools/traceview/TraceServer.h"

#include <windows.h>

#include "platform/TraceTransport.h"

namespace {

class CPipeClient : public ITraceClient {
  public:
    explicit CPipeClient(HANDLE pipe) : m_pipe(pipe) {}
    ~CPipeClient() override {
        DisconnectNamedPipe(m_pipe);
        CloseHandle(m_pipe);
    }
    std::size_t Read(char* buffer, std::size_t size) override {
        DWORD got = 0;
        if (!ReadFile(m_pipe, buffer, static_cast<DWORD>(size), &got, nullptr)) return 0;
        return got;
    }

  private:
    HANDLE m_pipe;
};

class CPipeServer : public ITraceServer {
  public:
    bool Listen(std::string& error) override {
        // The first instance says whether another viewer owns the name.
        m_next = Create(FILE_FLAG_FIRST_PIPE_INSTANCE);
        if (m_next == INVALID_HANDLE_VALUE) {
            error = GetLastError() == ERROR_ACCESS_DENIED
                        ? "another trace viewer already serves " + platform::TraceEndpoint()
                        : "cannot create " + platform::TraceEndpoint();
            return false;
        }
        return true;
    }

    std::unique_ptr<ITraceClient> Accept() override {
        HANDLE pipe = m_next != INVALID_HANDLE_VALUE ? m_next : Create(0);
        m_next = INVALID_HANDLE_VALUE;
        if (pipe == INVALID_HANDLE_VALUE) return nullptr;
        if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
            CloseHandle(pipe);
            return nullptr;
        }
        return std::make_unique<CPipeClient>(pipe);
    }

  private:
    static HANDLE Create(DWORD extraFlags) {
        return CreateNamedPipeA(platform::TraceEndpoint().c_str(), PIPE_ACCESS_INBOUND | extraFlags,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                PIPE_UNLIMITED_INSTANCES, 0, 64 * 1024, 0, nullptr);
    }
    HANDLE m_next = INVALID_HANDLE_VALUE;
};

}  // namespace

std::unique_ptr<ITraceServer> MakeTraceServer() { return std::make_unique<CPipeServer>(); }
