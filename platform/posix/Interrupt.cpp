#include "platform/Interrupt.h"

#include <signal.h>

namespace {

volatile sig_atomic_t g_signal = 0;

// The first request names the interrupt: a terminal's Ctrl-C reaches a
// several-PLC run's children before the parent passes a signal on.
void OnSignal(int signal) {
    if (g_signal == 0) g_signal = signal;
}

}  // namespace

namespace platform {

void CatchInterrupts() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking wait returns early and sees the flag.
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool InterruptRequested() { return g_signal != 0; }

const char* InterruptName() {
    switch (g_signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        default:
            return "a signal";
    }
}

}  // namespace platform
