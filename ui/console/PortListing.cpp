#include "ui/console/PortListing.h"

#include <array>

#include "link/PortList.h"
#include "platform/PortAddress.h"
#include "platform/PortNames.h"

int ListPorts(std::FILE* out, const std::string& programFolder) {
    std::array<int, kPortTableSize> ports{};
    EnumeratePorts(ports.data(), programFolder);
    int listed = 0;
    for (const int port : ports) {
        if (port < 0) continue;
        const std::string device = platform::ResolvePort(port, {}, programFolder).device;
        const std::string about = platform::SerialPortDescription(device);
        std::fprintf(out, "%-4d %-24s %s\n", port, device.c_str(), about.c_str());
        ++listed;
    }
    if (listed == 0) std::fprintf(out, "no serial ports found\n");
    return listed;
}
