#include "zanupdate/SystemAccess.h"

// clang-format off
// windows.h first: the shell and tool-help headers build on its types.
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>
// clang-format on

#include <cstring>

namespace zanupdate {

LocalDateTime LocalNow() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    LocalDateTime result;
    result.year = now.wYear;
    result.month = now.wMonth;
    result.day = now.wDay;
    result.hour = now.wHour;
    result.minute = now.wMinute;
    result.second = now.wSecond;
    return result;
}

std::string UpdaterPath(const std::string& folder) { return folder + "Update_TAM.exe"; }

void StartUpdater(const std::string& folder) {
    const std::string path = UpdaterPath(folder);
    ShellExecuteA(GetDesktopWindow(), "open", path.c_str(), " e update_src.dll", folder.c_str(),
                  SW_HIDE);
}

void TerminateFirstProcessNamed(const char* exeName) {
    if (exeName == nullptr) return;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more;
         more = Process32Next(snapshot, &entry)) {
        if (std::strcmp(entry.szExeFile, exeName) != 0) continue;
        HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, entry.th32ProcessID);
        if (process != nullptr) {
            TerminateProcess(process, 0);
            CloseHandle(process);
        }
        break;
    }
    CloseHandle(snapshot);
}

}  // namespace zanupdate
