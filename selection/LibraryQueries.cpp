#include "selection/LibraryQueries.h"

#include "codebook/CodeBook.h"
#include "platform/DynamicLibrary.h"
#include "platform/Files.h"
#include "zanupdate/ZANUpdate.h"

namespace selection {

namespace {

// Loads `dllName` from the program folder and returns the export `symbol`
// cast to its function type, or null (with the library unloaded) when either
// cannot be bound.
template <typename Fn>
Fn Bind(platform::DynamicLibrary& library, const std::string& programFolder, const char* dllName,
        const char* symbol) {
    if (!library.Open(LibraryPath(programFolder, dllName))) return nullptr;
    void* address = library.Symbol(symbol);
    if (address == nullptr) {
        library.Close();
        return nullptr;
    }
    return reinterpret_cast<Fn>(address);
}

}  // namespace

std::string LibraryPath(const std::string& programFolder, const char* dllName) {
    return programFolder + platform::LibraryFileName(dllName);
}

std::string ModelLibraryProblem(const std::string& programFolder) {
    for (const char* dllName : {"CodeBook.dll", "ZANUpdate.dll"}) {
        const std::string path = LibraryPath(programFolder, dllName);
        if (!platform::PathExists(path)) return path + " is missing";
        platform::DynamicLibrary library;
        if (!library.Open(path)) return path + " cannot be loaded";
    }
    return {};
}

std::string ModelLibraryMessage(const std::string& problem) {
    return "The model library " + problem +
           ": no image can be chosen by model. Put the libraries in the program folder, or name "
           "the image: binfile=NAME in system_config.ini, or flashupdate-cli --image NAME.";
}

std::int32_t LookupModelName(const std::string& programFolder, std::int32_t code, char* name) {
    platform::DynamicLibrary library;
    auto fn = Bind<CodeBookToStringFn>(library, programFolder, "CodeBook.dll", kCodeBookToString);
    if (fn == nullptr) return 0;
    const std::int32_t result = fn(code, name);
    library.Close();
    return result;
}

bool QueryIspErase(const std::string& programFolder, const char* name, std::int32_t version,
                   std::int32_t hwVersion) {
    platform::DynamicLibrary library;
    auto fn =
        Bind<GetIspEraseEnableFn>(library, programFolder, "ZANUpdate.dll", kGetIspEraseEnable);
    if (fn == nullptr) return false;
    const std::int16_t result = fn(version, hwVersion, name);
    library.Close();
    return result >= 1;
}

std::int16_t QueryImageFileName(const std::string& programFolder, const char* name,
                                std::int32_t version, std::int32_t hwVersion, char* fileName) {
    platform::DynamicLibrary library;
    auto fn =
        Bind<GetUpdateFileNameFn>(library, programFolder, "ZANUpdate.dll", kGetUpdateFileName);
    if (fn == nullptr) return -1;
    const std::int16_t result = fn(version, hwVersion, name, fileName);
    library.Close();
    return result;
}

}  // namespace selection
