#pragma once
// The few file-system operations the core needs: existence tests, creating the
// working folder and deleting the hand-over flag file.
#include <string>

namespace platform {

// True when something exists at `path` (file, folder or device), as the
// product's existence test answers.
bool PathExists(const std::string& path);

// True when `path` names an existing folder.
bool FolderExists(const std::string& path);

// Creates one folder (not its parents). True when it was created or already
// exists as a folder. A trailing path separator is allowed.
bool CreateFolder(const std::string& path);

// Deletes one file. True when it was deleted.
bool RemoveFile(const std::string& path);

}  // namespace platform
