#include "ui/console/Preflight.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "app/UpdateApp.h"
#include "platform/PortAddress.h"
#include "ui/console/DeviceLock.h"

namespace {

constexpr const char kNothingSent[] = "Nothing was sent to the PLC.";

PreflightResult Refuse(ExitCode code, const std::string& message) {
    return PreflightResult{code, message};
}

}  // namespace

PreflightResult CheckProgramFolder(const std::string& folder) {
    std::error_code error;
    if (folder.empty() || std::filesystem::is_directory(folder, error)) return {};
    return Refuse(kExitBadSetup,
                  "Program folder missing: " + folder + " is not a folder. " + kNothingSent);
}

PreflightResult CheckReportFile(const std::string& path) {
    if (path.empty()) return {};
    // Opened for appending as the row will be; an existing report keeps its
    // rows, a new one is created empty.
    std::FILE* report = std::fopen(path.c_str(), "ab");
    if (report == nullptr)
        return Refuse(kExitBadSetup, "Report file cannot be written: " + path + " (" +
                                         std::strerror(errno) + "). " + kNothingSent);
    std::fclose(report);
    return {};
}

PreflightResult CheckOutputFile(const std::string& path) {
    if (path.empty()) return {};
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        return Refuse(kExitBadSetup,
                      "Read file cannot be written: " + path + " is a folder. " + kNothingSent);
    // Opened for appending, which changes nothing in a file that exists; one
    // made by the check goes again, so a failed run leaves nothing behind.
    const bool existed = std::filesystem::exists(path, error);
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr)
        return Refuse(kExitBadSetup, "Read file cannot be written: " + path + " (" +
                                         std::strerror(errno) + "). " + kNothingSent);
    std::fclose(file);
    if (!existed) std::filesystem::remove(path, error);
    return {};
}

PreflightResult CheckHandover(const ConsoleOptions& options, const CUpdateApp& app) {
    if (!options.handover) return {};
    if (app.m_bHandover == 0)
        return Refuse(kExitBadSetup, "No hand-over to take: " + app.FlagFilePath() +
                                         " is missing, damaged or older than 120 s. " +
                                         kNothingSent);
    if (options.ports.empty() && options.devices.empty()) return {};
    const platform::PortAddress handed =
        platform::ResolvePort(app.m_nHandoverPort, "", app.m_strFolder);
    const platform::PortAddress given = platform::ResolvePort(
        options.ports.empty() ? 1 : options.ports.front(),
        options.devices.empty() ? "" : options.devices.front(), app.m_strFolder);
    if (handed.kind != platform::PortAddress::Kind::kNone &&
        DeviceLockNames(handed) == DeviceLockNames(given))
        return {};
    const std::string handedName =
        handed.device.empty() ? "no device" : (handed.url.empty() ? handed.device : handed.url);
    return Refuse(kExitBadSetup,
                  "The hand-over is for port " + std::to_string(app.m_nHandoverPort) + " (" +
                      handedName + "), not for " + (given.url.empty() ? given.device : given.url) +
                      ". " + kNothingSent);
}
