#pragma once
// Windows stand-in for the INI reader tests' helper header: only the
// scratch folder they use. (The trace listener of the Linux tests is a
// Unix-domain socket; the Windows trace is tested against a named-pipe
// server program in tests/wine.)
#include <windows.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

class TempFolder {
  public:
    explicit TempFolder(std::string base) {
        if (base.back() != '/' && base.back() != '\\') base += '/';
        std::filesystem::create_directories(base);
        static std::atomic<unsigned> serial{0};
        for (int attempt = 0; attempt < 1000; ++attempt) {
            const std::string path = base + "fu-" + std::to_string(GetCurrentProcessId()) + "-" +
                                     std::to_string(serial++);
            if (CreateDirectoryA(path.c_str(), nullptr)) {
                m_path = path + "/";
                return;
            }
        }
        throw std::runtime_error("no scratch folder");
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return m_path; }

  private:
    std::string m_path;
};
