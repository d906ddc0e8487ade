#include "ui/console/ChildProcess.h"

#include <windows.h>

struct CChildProcess::Impl {
    PROCESS_INFORMATION process{};
    HANDLE output = nullptr;
    bool started = false;
    bool ended = false;
    int status = 0;
};

CChildProcess::CChildProcess() : m(std::make_unique<Impl>()) {}

CChildProcess::~CChildProcess() {
    if (m->started) {
        if (!m->ended) {
            TerminateProcess(m->process.hProcess, 1);
            WaitForSingleObject(m->process.hProcess, INFINITE);
        }
        CloseHandle(m->process.hProcess);
        CloseHandle(m->process.hThread);
    }
    if (m->output != nullptr) CloseHandle(m->output);
}

namespace {

// One argument as the C runtime splits a command line again.
std::string QuoteArgument(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string out = "\"";
    int backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(static_cast<std::size_t>(c == '"' ? 2 * backslashes + 1 : backslashes), '\\');
        backslashes = 0;
        out += c;
    }
    out.append(static_cast<std::size_t>(2 * backslashes), '\\');
    return out + '"';
}

}  // namespace

bool CChildProcess::Start(const std::vector<std::string>& argv) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return false;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    std::string commandLine;
    for (const auto& a : argv) {
        if (!commandLine.empty()) commandLine += ' ';
        commandLine += QuoteArgument(a);
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    m->started = CreateProcessA(argv[0].c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                nullptr, nullptr, &startup, &m->process) != 0;
    CloseHandle(writeEnd);
    if (!m->started) {
        CloseHandle(readEnd);
        return false;
    }
    m->output = readEnd;
    return true;
}

bool CChildProcess::ReadAvailable(std::string& into) {
    if (m->output == nullptr) return false;
    for (;;) {
        DWORD waiting = 0;
        if (!PeekNamedPipe(m->output, nullptr, 0, nullptr, &waiting, nullptr)) {
            CloseHandle(m->output);  // the child closed its end
            m->output = nullptr;
            return false;
        }
        if (waiting == 0) return true;
        char buffer[4096];
        DWORD got = 0;
        if (!ReadFile(m->output, buffer, waiting < sizeof buffer ? waiting : sizeof buffer, &got,
                      nullptr)) {
            CloseHandle(m->output);
            m->output = nullptr;
            return false;
        }
        into.append(buffer, got);
    }
}

bool CChildProcess::HasEnded(int& status) {
    if (m->started && !m->ended && WaitForSingleObject(m->process.hProcess, 0) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(m->process.hProcess, &code);
        m->ended = true;
        m->status = static_cast<int>(code);
    }
    status = m->status;
    return m->ended || !m->started;
}

void CChildProcess::Kill() {
    if (m->started && !m->ended) TerminateProcess(m->process.hProcess, 137);
}

// The children share the parent's console, so its Ctrl-C, Ctrl-Break and
// close events reach each of them directly: nothing to pass on.
void CChildProcess::Interrupt() {}
