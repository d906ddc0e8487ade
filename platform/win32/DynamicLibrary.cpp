#include "platform/DynamicLibrary.h"

#include <windows.h>

namespace platform {

bool DynamicLibrary::Open(const std::string& path) {
    Close();
    // Only a full path is accepted: a bare name would make the loader search
    // the system folders and PATH instead of the program folder.
    if (path.find_first_of("\\/") == std::string::npos) return false;
    // No "missing library" box from the system: a missing library is an
    // ordinary answer here.
    const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    m_handle = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
    SetErrorMode(previous);
    return m_handle != nullptr;
}

void* DynamicLibrary::Symbol(const char* name) const {
    if (m_handle == nullptr || name == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m_handle), name));
}

void DynamicLibrary::Close() {
    if (m_handle != nullptr) {
        FreeLibrary(static_cast<HMODULE>(m_handle));
        m_handle = nullptr;
    }
}

std::string LibraryFileName(const std::string& dllName) { return dllName; }

}  // namespace platform
