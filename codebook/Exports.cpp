// The two exports of the CodeBook library. Nothing but these leaves the
// library; no exception crosses the boundary.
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

const codebook::CodeBookTable& Table() {
    static const codebook::CodeBookTable table = codebook::BuildTable(codebook::kCodeBookRecords);
    return table;
}

// Builds the table when the library is loaded, before any export can run,
// and notes the library's own folder (kept for the maker; unused here).
std::string g_strFolder;
struct LoadTime {
    LoadTime() {
        try {
            Table();
            g_strFolder = codebook::OwnFolder();
        } catch (...) {
        }
    }
} g_loadTime;

}  // namespace

extern "C" CODEBOOK_EXPORT std::int32_t CODEBOOK_CALL CodeBookToString(std::int32_t code,
                                                                       char* name) {
    try {
        return codebook::FindName(Table(), code, name);
    } catch (...) {
        return 0;
    }
}

extern "C" CODEBOOK_EXPORT std::int32_t CODEBOOK_CALL ModelStringConvertToID(std::int32_t* code,
                                                                             const char* name) {
    try {
        return codebook::FindCode(Table(), code, name);
    } catch (...) {
        return 0;
    }
}
