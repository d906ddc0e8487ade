#include "platform/PortNames.h"

#include <libserialport.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "platform/NetAddress.h"

namespace platform {

namespace {

std::string LinkPath(int port, const std::string& programFolder) {
    return programFolder + "ports/com" + std::to_string(port);
}

bool EntryExists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string SerialPortPath(int port, const std::string& programFolder) {
    if (port < 1) return {};
    if (!programFolder.empty()) {
        const std::string link = LinkPath(port, programFolder);
        if (EntryExists(link)) return link;
    }
    if (port <= 32) return "/dev/ttyS" + std::to_string(port - 1);
    if (port <= 64) return "/dev/ttyUSB" + std::to_string(port - 33);
    if (port <= 96) return "/dev/ttyACM" + std::to_string(port - 65);
    return {};
}

std::vector<std::string> ListSerialDevices() {
    std::vector<std::string> names;
    struct sp_port** list = nullptr;
    if (sp_list_ports(&list) != SP_OK || list == nullptr) return names;
    for (int i = 0; list[i] != nullptr; ++i) {
        const char* name = sp_get_port_name(list[i]);
        if (name != nullptr) names.emplace_back(name);
    }
    sp_free_port_list(list);
    return names;
}

std::string SerialPortDescription(const std::string& path) {
    if (path.empty()) return {};
    const std::string url = NetworkUrlOf(path);
    if (!url.empty()) return path == url ? "network port" : "-> " + url;
    // A ports/comN link: describe the device it leads to.
    std::string device = path;
    std::string prefix;
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr && device != resolved) {
        device = resolved;
        prefix = "-> " + device;
    }
    std::string about;
    struct sp_port* port = nullptr;
    if (sp_get_port_by_name(device.c_str(), &port) == SP_OK && port != nullptr) {
        auto text = [](const char* value) { return std::string(value != nullptr ? value : ""); };
        if (sp_get_port_transport(port) == SP_TRANSPORT_USB) {
            about = text(sp_get_port_usb_product(port));
            if (about.empty()) about = text(sp_get_port_description(port));
            std::string details = text(sp_get_port_usb_manufacturer(port));
            const std::string serial = text(sp_get_port_usb_serial(port));
            if (!serial.empty()) details += (details.empty() ? "serial " : ", serial ") + serial;
            if (!details.empty()) about += (about.empty() ? "" : " ") + ("(" + details + ")");
        } else {
            // A native port's description is only its name again ("ttyS0").
            about = text(sp_get_port_description(port));
            if (device.size() >= about.size() &&
                device.compare(device.size() - about.size(), about.size(), about) == 0)
                about.clear();
        }
        sp_free_port(port);
    }
    if (prefix.empty()) return about;
    return about.empty() ? prefix : prefix + ", " + about;
}

bool SerialPortExists(int port, const std::string& programFolder,
                      const std::vector<std::string>& listed) {
    const std::string path = SerialPortPath(port, programFolder);
    if (path.empty()) return false;
    if (!programFolder.empty() && path == LinkPath(port, programFolder)) {
        // A ports/comN link counts when it leads to a character device or
        // names a network port.
        if (!NetworkUrlOf(path).empty()) return true;
        struct stat st {};
        return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
    }
    return std::find(listed.begin(), listed.end(), path) != listed.end();
}

bool SerialPortExists(int port, const std::string& programFolder) {
    return SerialPortExists(port, programFolder, ListSerialDevices());
}

}  // namespace platform
