#include "platform/PortAddress.h"

#include "platform/NetAddress.h"
#include "platform/PortNames.h"

namespace platform {

PortAddress ResolvePort(int number, const std::string& device, const std::string& programFolder) {
    PortAddress address;
    address.number = number;
    address.device = device.empty() ? SerialPortPath(number, programFolder) : device;
    if (address.device.empty()) return address;
    address.url = NetworkUrlOf(address.device);
    address.kind = address.url.empty() ? PortAddress::Kind::kSerial : PortAddress::Kind::kNetwork;
    return address;
}

}  // namespace platform
