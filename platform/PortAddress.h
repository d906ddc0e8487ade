#pragma once
// The device a link opens, resolved once from what the user gave: a port
// number (its device, or its ports/comN entry in the program folder), a
// device path, or a network port's URL. Every place that opens, names or
// explains the device takes this value.
#include <string>

namespace platform {

struct PortAddress {
    enum class Kind {
        kNone,     // the port number maps to no device
        kSerial,   // a local serial device
        kNetwork,  // a serial line on a device server (url)
    };
    Kind kind = Kind::kNone;
    // The port number it came from: it names the port in the traffic trace
    // and in messages, also when a device or URL was given.
    int number = 0;
    // The device as named: the path opened for a local port, the URL or the
    // ports/comN entry that names a network port; empty for kNone.
    std::string device;
    // The network port's URL (rfc2217:// or socket://); empty for a local port.
    std::string url;
};

// Resolves `device` when it is not empty, else port number `number` against
// `programFolder` (where the ports/comN entries are, ending with the path
// separator).
PortAddress ResolvePort(int number, const std::string& device, const std::string& programFolder);

}  // namespace platform
