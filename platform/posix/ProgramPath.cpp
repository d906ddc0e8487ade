#include "platform/ProgramPath.h"

#include <unistd.h>

#include <vector>

namespace platform {

std::string ProgramPath() {
    // The link's target has no fixed length limit; grow until it fits.
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
        if (buffer.size() >= (1u << 20)) return {};
        buffer.resize(buffer.size() * 2);
    }
}

std::string ProgramFolder() {
    const std::string path = ProgramPath();
    const auto cut = path.find_last_of(kPathSeparator);
    if (cut == std::string::npos) return {};
    return path.substr(0, cut + 1);
}

std::string ProgramName() {
    const std::string path = ProgramPath();
    const auto cut = path.find_last_of(kPathSeparator);
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    const auto dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

}  // namespace platform
