#include "ui/console/Preflight.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/DynamicLibrary.h"

namespace {

constexpr const char kNothingSent[] = "Nothing was sent to the PLC.";

PreflightResult Refuse(ExitCode code, const std::string& message) {
    return PreflightResult{code, message};
}

}  // namespace

std::string FixedImage(const CUpdateApp& app) {
    if (app.m_hasBinfile) return app.m_binfile;
    if (app.m_bHandover) return app.m_strImageFile;
    return {};
}

RunNeeds NeedsOf(const ConsoleOptions& options, const CUpdateApp& app) {
    RunNeeds needs;
    needs.folder = app.m_strFolder;
    needs.fixedImage = FixedImage(app);
    needs.needsImage = !options.reset;
    // Only a PLC asked for its model (the ISP command, not the old ZAN-18
    // handshake) gets its image chosen by the libraries.
    needs.imageByModel = needs.fixedImage.empty() && options.ispCommand != 0 && !app.m_old18;
    return needs;
}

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

PreflightResult CheckBeforeRun(const RunNeeds& needs) {
    if (!needs.needsImage) return {};
    if (needs.imageByModel) {
        for (const char* library : {"CodeBook.dll", "ZANUpdate.dll"}) {
            const std::string name = platform::LibraryFileName(library);
            if (!std::filesystem::exists(needs.folder + name))
                return Refuse(kExitBadSetup,
                              "Program folder incomplete: " + needs.folder + " has no " + name +
                                  ", which choosing the image by the PLC's model needs. Copy the "
                                  "libraries there, or name the image with --image. " +
                                  kNothingSent);
        }
    }
    return {};
}
