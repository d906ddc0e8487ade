#include "codebook/CodeBookTable.h"

#include <cctype>
#include <cstring>
#include <limits>

namespace codebook {

std::int32_t DecimalValue(const char* text) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    std::int64_t value = 0;
    constexpr std::int64_t limit = std::numeric_limits<std::int32_t>::max();
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + (*p++ - '0');
        if (value > limit + 1) value = limit + 1;
    }
    if (negative) return static_cast<std::int32_t>(-value);
    return static_cast<std::int32_t>(value > limit ? limit : value);
}

CodeBookTable BuildTable(const CodeBookRecord* records) {
    CodeBookTable table;
    for (int i = 0; i < kRecordCount; ++i) {
        // Only the first 10 characters of the code text count.
        char code[11] = {};
        std::memcpy(code, records[i].code, 10);
        table[i].code = DecimalValue(code);
        char name[kNameSize + 1] = {};
        std::memcpy(name, records[i].name, kNameSize);
        table[i].name = name;
    }
    return table;
}

const CodeBookTable& Table() {
    // Built on first use; the library forces that use at load (see Exports).
    static const CodeBookTable table = BuildTable(kCodeBookRecords);
    return table;
}

}  // namespace codebook
