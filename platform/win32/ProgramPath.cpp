#include "platform/ProgramPath.h"

#include <windows.h>

#include <vector>

namespace platform {

std::string ProgramPath() {
    // A path longer than MAX_PATH is cut by the system without an error code
    // on older versions: grow until the answer is shorter than the buffer.
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        const DWORD n =
            GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) return std::string(buffer.data(), n);
        if (buffer.size() >= 32768) return {};
        buffer.resize(buffer.size() * 2);
    }
}

std::string ProgramFolder() {
    const std::string path = ProgramPath();
    const auto cut = path.find_last_of("\\/");
    if (cut == std::string::npos) return {};
    std::string folder = path.substr(0, cut);
    return folder + kPathSeparator;
}

std::string ProgramName() {
    const std::string path = ProgramPath();
    const auto cut = path.find_last_of("\\/");
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    const auto dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

}  // namespace platform
