#pragma once
// A request from outside to stop the console updater: Ctrl-C or SIGTERM on
// POSIX; Ctrl-C, Ctrl-Break, the console window closed or the session
// ending on Windows. Once caught, such a request sets a flag instead of
// ending the process, so the run can stop cleanly and say where the PLC is.
namespace platform {

// Installs the handlers (once per process).
void CatchInterrupts();
// True once a request has come.
bool InterruptRequested();
// The request's name for the output: "SIGINT", "SIGTERM", "Ctrl-C", ...
const char* InterruptName();

}  // namespace platform
