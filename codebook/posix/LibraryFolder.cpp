#include "codebook/LibraryFolder.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

namespace codebook {

std::string OwnFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&OwnFolder), &info) == 0 || info.dli_fname == nullptr)
        return {};
    // dli_fname is the path the library was loaded by, which may be relative
    // to a working folder that changes later: resolve it now.
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved) == nullptr) return {};
    std::string path(resolved);
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return path.substr(0, slash + 1);
}

}  // namespace codebook
