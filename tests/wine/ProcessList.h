#pragma once
// The Windows process list as the library's unload searches it: a Toolhelp
// snapshot. For the Wine tests and their host programs.
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <functional>

// Whether a process in the list satisfies `match`.
inline bool AnyProcess(const std::function<bool(const PROCESSENTRY32&)>& match) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    bool found = false;
    for (BOOL more = Process32First(snapshot, &entry); more && !found;
         more = Process32Next(snapshot, &entry)) {
        found = match(entry);
    }
    CloseHandle(snapshot);
    return found;
}
