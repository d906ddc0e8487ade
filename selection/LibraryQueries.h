#pragma once
// The updater's three queries of the model libraries. Each binds its library
// from the program folder by file name, calls one export once and unloads the
// library again; nothing is cached. A library or export that cannot be bound
// gives the default result, with no message and no trace line.
#include <cstdint>
#include <string>

namespace selection {

// CodeBookToString(code, name). `name` is a zero-filled buffer of 260
// characters. Default 0.
std::int32_t LookupModelName(const std::string& programFolder, std::int32_t code, char* name);
// GetIspEraseEnable(version, hwVersion, name) >= 1. Default (-1) counts false.
bool QueryIspErase(const std::string& programFolder, const char* name, std::int32_t version,
                   std::int32_t hwVersion);
// GetUpdateFileName(version, hwVersion, name, fileName). `fileName` is a
// zero-filled buffer of 260 characters. Default -1.
std::int16_t QueryImageFileName(const std::string& programFolder, const char* name,
                                std::int32_t version, std::int32_t hwVersion, char* fileName);

// The first model library that cannot be loaded from the program folder,
// named with its path and why ("... is missing", "... cannot be loaded");
// empty when both load. A model's image cannot be chosen without them.
std::string ModelLibraryProblem(const std::string& programFolder);
// The message that a model library's `problem` (as ModelLibraryProblem
// words it) leaves no image to choose by model, and what to do.
std::string ModelLibraryMessage(const std::string& problem);

// Full path of a library in the program folder from its product name
// ("CodeBook.dll", "ZANUpdate.dll").
std::string LibraryPath(const std::string& programFolder, const char* dllName);

}  // namespace selection
