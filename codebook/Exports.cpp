// The two exports of the CodeBook library. Nothing but these leaves the
// library; no exception crosses the boundary.
#include <cstring>
#include <string>

#include "codebook/CodeBook.h"
#include "codebook/CodeBookTable.h"
#include "codebook/LibraryFolder.h"

#if defined(_WIN32)
#define CODEBOOK_EXPORT __declspec(dllexport)
#else
#define CODEBOOK_EXPORT __attribute__((visibility("default")))
#endif

namespace {

// Builds the table when the library is loaded, before any export can run,
// and notes the library's own folder (kept for the maker; unused here).
std::string g_strFolder;
struct LoadTime {
    LoadTime() {
        try {
            codebook::Table();
            g_strFolder = codebook::OwnFolder();
        } catch (...) {
        }
    }
} g_loadTime;

}  // namespace

extern "C" CODEBOOK_EXPORT std::int32_t CODEBOOK_CALL CodeBookToString(std::int32_t code,
                                                                       char* name) {
    if (name == nullptr) return -1;
    try {
        for (const auto& entry : codebook::Table()) {
            if (entry.code != 0 && entry.code == code && !entry.name.empty()) {
                std::memcpy(name, entry.name.c_str(), entry.name.size() + 1);
                return static_cast<std::int32_t>(entry.name.size());
            }
        }
    } catch (...) {
    }
    return 0;
}

extern "C" CODEBOOK_EXPORT std::int32_t CODEBOOK_CALL ModelStringConvertToID(std::int32_t* code,
                                                                             const char* name) {
    if (name == nullptr || code == nullptr) return -1;
    try {
        const std::string text(name);
        for (const auto& entry : codebook::Table()) {
            if (entry.code == 0 || entry.name.empty()) continue;
            if (entry.name == text) {
                *code = entry.code;
                return 1;
            }
        }
    } catch (...) {
    }
    return 0;
}
