#pragma once
// Network serial ports: a serial port on a device server, named by a URL.
//   rfc2217://HOST:PORT   telnet with the COM-PORT-OPTION: the updater sets
//                         the server's line (speed, format, DTR/RTS, purge)
//   socket://HOST:PORT    plain TCP: the line stays as the server set it
// HOST is a name, an IPv4 address or an IPv6 address in brackets.
#include <string>

namespace platform {

struct NetAddress {
    bool telnet = false;  // rfc2217:// (else socket://)
    std::string host;
    int port = 0;
};

// True when `device` begins with one of the two URL schemes (any case).
bool IsNetworkUrl(const std::string& device);

// Parses a URL; false with the reason in *error when it is malformed.
bool ParseNetAddress(const std::string& url, NetAddress* out, std::string* error);

// The network port a device name stands for: the name itself when it is a
// URL; for a port entry (ports/comN in the program folder) a link whose
// target text is a URL, or a small file whose first line is one. Empty for
// anything else (a local serial device).
std::string NetworkUrlOf(const std::string& device);

}  // namespace platform
