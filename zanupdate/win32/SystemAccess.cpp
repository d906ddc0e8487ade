#include "zanupdate/SystemAccess.h"

// clang-format off
// windows.h first: the shell and tool-help headers build on its types.
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>
// clang-format on

#include <cstring>
#include <vector>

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

namespace {

// The user a process runs as (its token's user SID), copied into `sid`.
bool TokenUser(HANDLE process, std::vector<BYTE>& sid) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    GetTokenInformation(token, ::TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    const bool ok = size > 0 && GetTokenInformation(token, ::TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    if (!ok) return false;
    const PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    sid.assign(static_cast<BYTE*>(user), static_cast<BYTE*>(user) + GetLengthSid(user));
    return true;
}

// The process runs as the same user as this one (the same user SID in both
// tokens): another user's process is none of the caller's business.
bool SameUserAsCaller(HANDLE process) {
    std::vector<BYTE> own;
    std::vector<BYTE> other;
    return TokenUser(GetCurrentProcess(), own) && TokenUser(process, other) &&
           EqualSid(own.data(), other.data());
}

}  // namespace

void TerminateFirstOwnProcessNamed(const char* exeName) {
    if (exeName == nullptr) return;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more;
         more = Process32Next(snapshot, &entry)) {
        if (std::strcmp(entry.szExeFile, exeName) != 0) continue;
        // The handle pins the process: the check and the end are of one process.
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE,
                                     entry.th32ProcessID);
        if (process == nullptr) continue;
        const bool own = SameUserAsCaller(process);
        if (own) TerminateProcess(process, 0);
        CloseHandle(process);
        if (own) break;
    }
    CloseHandle(snapshot);
}

}  // namespace zanupdate
