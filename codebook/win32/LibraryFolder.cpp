#include "codebook/LibraryFolder.h"

#include <windows.h>

namespace codebook {

std::string OwnFolder() {
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCSTR>(&OwnFolder), &module))
        return {};
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    std::string text(path, length);
    const auto slash = text.rfind('\\');
    if (slash == std::string::npos) return {};
    return text.substr(0, slash + 1);
}

}  // namespace codebook
