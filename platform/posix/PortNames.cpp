#include "platform/PortNames.h"

#include <libserialport.h>
#include <sys/stat.h>

#include <algorithm>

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

bool SerialPortExists(int port, const std::string& programFolder,
                      const std::vector<std::string>& listed) {
    const std::string path = SerialPortPath(port, programFolder);
    if (path.empty()) return false;
    if (!programFolder.empty() && path == LinkPath(port, programFolder)) {
        // A ports/comN link counts when it leads to a character device.
        struct stat st {};
        return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
    }
    return std::find(listed.begin(), listed.end(), path) != listed.end();
}

bool SerialPortExists(int port, const std::string& programFolder) {
    return SerialPortExists(port, programFolder, ListSerialDevices());
}

}  // namespace platform
