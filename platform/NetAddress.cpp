#include "platform/NetAddress.h"

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace platform {

namespace {

constexpr const char* kTelnetScheme = "rfc2217://";
constexpr const char* kRawScheme = "socket://";
// A port entry larger than this is no URL file (a device, a stray file).
constexpr std::uintmax_t kMaxEntryFileSize = 1024;

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

std::string Trimmed(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    return text.substr(start);
}

}  // namespace

bool IsNetworkUrl(const std::string& device) {
    return StartsWithNoCase(device, kTelnetScheme) || StartsWithNoCase(device, kRawScheme);
}

bool ParseNetAddress(const std::string& url, NetAddress* out, std::string* error) {
    NetAddress a;
    std::string rest;
    if (StartsWithNoCase(url, kTelnetScheme)) {
        a.telnet = true;
        rest = url.substr(std::string(kTelnetScheme).size());
    } else if (StartsWithNoCase(url, kRawScheme)) {
        rest = url.substr(std::string(kRawScheme).size());
    } else {
        *error = "not a network port (rfc2217://HOST:PORT or socket://HOST:PORT)";
        return false;
    }
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    std::string portText;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
            *error = "an IPv6 address is written [ADDRESS]:PORT";
            return false;
        }
        a.host = rest.substr(1, close - 1);
        portText = rest.substr(close + 2);
    } else {
        const auto colon = rest.rfind(':');
        if (colon == std::string::npos) {
            *error = "the TCP port is missing (HOST:PORT)";
            return false;
        }
        a.host = rest.substr(0, colon);
        portText = rest.substr(colon + 1);
        if (a.host.find(':') != std::string::npos) {
            *error = "an IPv6 address is written [ADDRESS]:PORT";
            return false;
        }
    }
    if (a.host.empty()) {
        *error = "the host is missing";
        return false;
    }
    for (char c : a.host) {
        if (std::isspace(static_cast<unsigned char>(c)) || c == '/' || c == '?' || c == '@') {
            *error = "the host \"" + a.host + "\" is not a host name or address";
            return false;
        }
    }
    if (portText.empty() || portText.size() > 5) {
        *error = "the TCP port must be a number from 1 to 65535";
        return false;
    }
    for (char c : portText) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            *error = "the TCP port must be a number from 1 to 65535";
            return false;
        }
        a.port = a.port * 10 + (c - '0');
    }
    if (a.port < 1 || a.port > 65535) {
        *error = "the TCP port must be a number from 1 to 65535";
        return false;
    }
    *out = a;
    return true;
}

std::string NetworkUrlOf(const std::string& device) {
    if (IsNetworkUrl(device)) return device;
    if (device.empty()) return {};
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path path(device);
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec) return {};
    std::string text;
    if (fs::is_symlink(status)) {
        text = fs::read_symlink(path, ec).string();
        if (ec) return {};
    } else if (fs::is_regular_file(status)) {
        if (fs::file_size(path, ec) > kMaxEntryFileSize || ec) return {};
        std::ifstream in(path);
        std::getline(in, text);
    }
    text = Trimmed(text);
    return IsNetworkUrl(text) ? text : std::string();
}

}  // namespace platform
