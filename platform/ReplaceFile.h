#pragma once
// Files the updater and the model library write into the program folder (the
// hand-over flag, the last model exchange) are replaced in place, never
// through a link: a link put there cannot make them overwrite another file.
#include <cstdio>
#include <string>

namespace platform {

// `path` opened for writing from its start ("wb"), made when missing. Null
// when a link or anything but a plain file stands there, or it cannot be
// opened.
std::FILE* OpenToReplace(const std::string& path);

}  // namespace platform
