#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "ui/console/DeviceLock.h"

namespace {

// A local device through its links (/dev/serial/by-id/... and the port's
// own name are one device); a URL as written, its letters in one case.
std::string DeviceKey(const std::string& device) {
    if (device.find("://") != std::string::npos) {
        std::string key;
        for (const char c : device)
            key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return key;
    }
    std::error_code ec;
    const auto canonical = std::filesystem::weakly_canonical(device, ec);
    return ec ? device : canonical.string();
}

std::uint64_t Fnv1a(const std::string& text) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

}  // namespace

std::string DeviceLockName(const std::string& device) {
    const std::string key = DeviceKey(device);
    std::string readable;
    for (const char c : key.substr(key.size() > 40 ? key.size() - 40 : 0))
        readable += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    char hash[20];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a(key)));
    return "flashupdate-" + readable + "-" + hash;
}
