#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

namespace platform {

bool DynamicLibrary::Open(const std::string& path) {
    Close();
    // Only a full path is accepted: a bare name would make dlopen search the
    // system folders instead of the program folder.
    if (path.find('/') == std::string::npos) return false;
    // RTLD_LOCAL keeps the library's symbols out of the global namespace, so
    // two libraries (or two loads) never resolve against each other.
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return m_handle != nullptr;
}

void* DynamicLibrary::Symbol(const char* name) const {
    if (m_handle == nullptr || name == nullptr) return nullptr;
    return dlsym(m_handle, name);
}

void DynamicLibrary::Close() {
    if (m_handle != nullptr) {
        dlclose(m_handle);
        m_handle = nullptr;
    }
}

std::string LibraryFileName(const std::string& dllName) {
    const std::string ext = ".dll";
    if (dllName.size() <= ext.size() ||
        dllName.compare(dllName.size() - ext.size(), ext.size(), ext) != 0)
        return dllName;
    return "lib" + dllName.substr(0, dllName.size() - ext.size()) + ".so";
}

}  // namespace platform
