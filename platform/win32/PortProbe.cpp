#include "platform/PortProbe.h"

#include <windows.h>

namespace {

std::string SystemText(DWORD error) {
    char text[256] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, text, sizeof text, nullptr);
    std::string s(text, n);
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == '.')) s.pop_back();
    return s.empty() ? "error " + std::to_string(error) : s;
}

}  // namespace

namespace platform {

std::string PortOpenProblem(const std::string& device) {
    if (device.empty()) return "no device: the port number names none";
    std::string path = device;
    for (auto& c : path)
        if (c == '/') c = '\\';
    const HANDLE port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (port != INVALID_HANDLE_VALUE) {
        CloseHandle(port);
        return {};
    }
    const DWORD error = GetLastError();
    std::string problem = device + ": " + SystemText(error);
    if (error == ERROR_ACCESS_DENIED)
        problem +=
            "; another program holds the port (a terminal program, another updater): "
            "close it";
    else if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        problem += "; flashupdate-cli --list-ports lists the ports there are";
    return problem;
}

}  // namespace platform
