#include "platform/ReplaceFile.h"

#include <filesystem>
#include <system_error>

namespace platform {

std::FILE* OpenToReplace(const std::string& path) {
    // A link (or junction) is refused; only administrators may make one
    // where the program folder's files are.
    using std::filesystem::file_type;
    std::error_code ec;
    const file_type type = std::filesystem::symlink_status(path, ec).type();
    if (type != file_type::regular && type != file_type::not_found) return nullptr;
    return std::fopen(path.c_str(), "wb");
}

}  // namespace platform
