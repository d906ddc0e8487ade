#include "platform/PortNames.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "platform/NetAddress.h"

namespace platform {

namespace {
// Ports the list offers; the product's drop-down holds COM1 to COM255 at most.
constexpr int kHighestPort = 255;

// ports\comN in the program folder: a text file whose first line is a
// network port's URL maps port N to that network port.
std::string NetworkEntry(int port, const std::string& programFolder) {
    if (port < 1 || programFolder.empty()) return {};
    const std::string entry = programFolder + "ports\\com" + std::to_string(port);
    return NetworkUrlOf(entry).empty() ? std::string() : entry;
}
}  // namespace

std::string SerialPortPath(int port, const std::string& programFolder) {
    if (port < 1) return {};
    const std::string entry = NetworkEntry(port, programFolder);
    if (!entry.empty()) return entry;
    char name[32];
    std::snprintf(name, sizeof name, "//./COM%d", port);
    return name;
}

bool SerialPortExists(int port, const std::string& programFolder) {
    if (port < 1) return false;
    if (!NetworkEntry(port, programFolder).empty()) return true;
    char name[16];
    std::snprintf(name, sizeof name, "COM%d", port);
    COMMCONFIG config{};
    DWORD size = sizeof config;
    return GetDefaultCommConfigA(name, &config, &size) != 0;
}

bool SerialPortExists(int port, const std::string& programFolder,
                      const std::vector<std::string>& listed) {
    if (!NetworkEntry(port, programFolder).empty()) return true;
    const std::string path = SerialPortPath(port, programFolder);
    return !path.empty() && std::find(listed.begin(), listed.end(), path) != listed.end();
}

// The kernel device behind the COM name tells the adapter's driver apart:
// "\Device\Serial0" (a port of the PC), "\Device\VCP0" (FTDI),
// "\Device\Silabser0" (CP210x), "\Device\USBSER000" (CDC ACM).
std::string SerialPortDescription(const std::string& path) {
    const std::string url = NetworkUrlOf(path);
    if (!url.empty()) return path == url ? "network port" : "-> " + url;
    const auto com = path.rfind("COM");
    if (com == std::string::npos) return {};
    char target[512];
    const DWORD n = QueryDosDeviceA(path.substr(com).c_str(), target, sizeof target);
    return n > 0 ? std::string(target) : std::string();
}

std::vector<std::string> ListSerialDevices() {
    std::vector<std::string> names;
    for (int port = 1; port <= kHighestPort; ++port) {
        if (SerialPortExists(port, std::string())) names.push_back(SerialPortPath(port, {}));
    }
    return names;
}

}  // namespace platform
