#include "ui/console/PrivateTemp.h"

#include <fcntl.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <stdlib.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

bool MakePrivateTempFolder(std::string& folder) {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) return false;
#ifdef _WIN32
    // The user's own temporary folder already keeps others out; the new
    // folder must not exist yet.
    std::random_device entropy;
    for (int attempt = 0; attempt < 20; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "flashupdate-%08x", static_cast<unsigned>(entropy()));
        if (fs::create_directory(base / name, ec)) {
            folder = (base / name).string();
            return true;
        }
    }
    return false;
#else
    const std::string pattern = (base / "flashupdate-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) return false;  // mode 0700
    folder = name.data();
    return true;
#endif
}

bool CreateNewPrivateFile(const std::string& path) {
#ifdef _WIN32
    const int fd =
        _open(path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return false;
    _close(fd);
#else
    const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    close(fd);
#endif
    return true;
}
