#include "platform/TraceTransport.h"

#include <windows.h>

#include <atomic>

namespace platform {
namespace {

constexpr const char* kPipeName = "\\\\.\\pipe\\finchTest";
constexpr DWORD kWaitMs = 5000;

class CPipeTraceTransport : public ITraceTransport {
  public:
    ~CPipeTraceTransport() override { Close(); }

    bool Connect() override {
        Close();
        // No viewer: the wait fails at once; a busy one: at most 5000 ms.
        if (!WaitNamedPipeA(kPipeName, kWaitMs)) return false;
        // The viewer may learn who connects but never act as this user: a
        // pipe server of another user cannot impersonate the updater.
        HANDLE pipe = CreateFileA(
            kPipeName, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
            FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) return false;
        m_pipe.store(pipe);
        return true;
    }

    bool Write(const char* data, std::size_t length) override {
        HANDLE pipe = m_pipe.load();
        if (pipe == nullptr || data == nullptr) return false;
        std::size_t done = 0;
        while (done < length) {
            const std::size_t rest = length - done;
            const DWORD chunk = rest > 0x10000 ? 0x10000 : static_cast<DWORD>(rest);
            DWORD written = 0;
            if (!WriteFile(pipe, data + done, chunk, &written, nullptr) || written == 0) {
                // A viewer that went away: stop tracing instead of failing at
                // every later line.
                Close();
                return false;
            }
            done += written;
        }
        return true;
    }

    void Close() override {
        HANDLE pipe = m_pipe.exchange(nullptr);
        if (pipe != nullptr) {
            DisconnectNamedPipe(pipe);
            CloseHandle(pipe);
        }
    }

  private:
    // Atomic because the dialog's thread and the link worker both trace.
    std::atomic<HANDLE> m_pipe{nullptr};
};

}  // namespace

std::unique_ptr<ITraceTransport> MakeTraceTransport() {
    return std::make_unique<CPipeTraceTransport>();
}

std::string TraceEndpoint() { return kPipeName; }

}  // namespace platform
