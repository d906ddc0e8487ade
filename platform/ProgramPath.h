#pragma once
// Where the running program lives. The updater keeps its settings, image
// files, libraries and the hand-over flag file beside its executable.
#include <string>

namespace platform {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// Full path of the running executable; empty when the system cannot tell.
std::string ProgramPath();

// Folder of the running executable, ending with kPathSeparator; empty when
// the executable's path is not available.
std::string ProgramFolder();

// File name of the running executable without folder and extension
// ("FlashUpdate"); empty when the path is not available.
std::string ProgramName();

}  // namespace platform
