#pragma once
// The line as plcsim's --verbose log shows it ("plcsim <- " for what it
// received, "plcsim -> " for what it sent).
#include <string>
#include <utility>

namespace testsupport {

// The updater's frames to a running PLC as the log writes them (bytes
// outside ASCII as <XX>): the model request, the stop frame and the request
// to restart into the bootloader.
inline const std::string kModelFrame = "<01>@<01><D0>";
inline const std::string kStopFrame = "<01>B<00><10><A0>";
inline const std::string kEnterIspFrame = "<01><AC><AA>U[f<1B>";

// Both directions, each joined into one stream so that the cutting into
// reads does not count: first what plcsim received, then what it sent.
inline std::pair<std::string, std::string> WireBytes(const std::string& log) {
    std::pair<std::string, std::string> wire;
    std::size_t at = 0;
    while (at < log.size()) {
        std::size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(at, end - at);
        if (line.rfind("plcsim <- ", 0) == 0) wire.first += line.substr(10);
        if (line.rfind("plcsim -> ", 0) == 0) wire.second += line.substr(10);
        at = end + 1;
    }
    return wire;
}

}  // namespace testsupport
