#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "platform/NetAddress.h"
#include "platform/TcpSocket.h"
#include "ui/console/DeviceLock.h"

namespace {

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// What identifies the device: a local device's real path (through its
// links: /dev/serial/by-id/... and the port's own name are one device); a
// network port's server addresses with the TCP port, whichever scheme
// speaks to it.
std::vector<std::string> DeviceKeys(const platform::PortAddress& port) {
    platform::NetAddress net;
    std::string error;
    if (!port.url.empty() && platform::ParseNetAddress(port.url, &net, &error)) {
        const std::string tcpPort = ":" + std::to_string(net.port);
        std::vector<std::string> keys;
        for (const auto& address : platform::ResolveTcpAddresses(net.host, net.port))
            keys.push_back("tcp:" + address + tcpPort);
        // A name that does not resolve now cannot be connected either; its
        // lock still keeps two updaters apart.
        if (keys.empty()) keys.push_back("tcp:" + Lower(net.host) + tcpPort);
        return keys;
    }
    if (!port.url.empty()) return {Lower(port.url)};
    std::error_code ec;
    const auto canonical = std::filesystem::weakly_canonical(port.device, ec);
    return {ec ? port.device : canonical.string()};
}

std::uint64_t Fnv1a(const std::string& text) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::string LockName(const std::string& key) {
    std::string readable;
    for (const char c : key.substr(key.size() > 40 ? key.size() - 40 : 0))
        readable += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    char hash[20];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a(key)));
    return "flashupdate-" + readable + "-" + hash;
}

}  // namespace

std::vector<std::string> DeviceLockNames(const platform::PortAddress& port) {
    std::vector<std::string> names;
    for (const auto& key : DeviceKeys(port)) names.push_back(LockName(key));
    // One order for every process, so two that want the same locks meet on
    // the first of them.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

std::string DeviceShownName(const platform::PortAddress& port) {
    return port.url.empty() ? port.device : port.url;
}
