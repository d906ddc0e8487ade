#include "platform/Interrupt.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::atomic<DWORD> g_event{0};
std::atomic<bool> g_caught{false};

BOOL WINAPI OnConsoleEvent(DWORD event) {
    DWORD none = 0;
    g_event.compare_exchange_strong(none, event + 1);  // the first names it; CTRL_C_EVENT is 0
    g_caught = true;
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // Windows ends the process as soon as this handler returns: give the
        // run the few seconds the system allows to stop and say where it is.
        std::this_thread::sleep_for(std::chrono::seconds(4));
    }
    return TRUE;
}

}  // namespace

namespace platform {

void CatchInterrupts() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

bool InterruptRequested() { return g_caught; }

const char* InterruptName() {
    switch (g_event.load()) {
        case CTRL_C_EVENT + 1:
            return "Ctrl-C";
        case CTRL_BREAK_EVENT + 1:
            return "Ctrl-Break";
        case CTRL_CLOSE_EVENT + 1:
            return "the console window closed";
        default:
            return "the session ending";
    }
}

}  // namespace platform
