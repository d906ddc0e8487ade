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

std::int32_t FindName(const CodeBookTable& table, std::int32_t code, char* name) {
    if (name == nullptr) return -1;
    for (const auto& entry : table) {
        if (entry.code != 0 && entry.code == code && !entry.name.empty()) {
            std::memcpy(name, entry.name.c_str(), entry.name.size() + 1);
            return static_cast<std::int32_t>(entry.name.size());
        }
    }
    return 0;
}

std::int32_t FindCode(const CodeBookTable& table, std::int32_t* code, const char* name) {
    if (name == nullptr || code == nullptr) return -1;
    const std::string text(name);
    for (const auto& entry : table) {
        if (entry.code == 0 || entry.name.empty()) continue;
        if (entry.name == text) {
            *code = entry.code;
            return 1;
        }
    }
    return 0;
}

}  // namespace codebook
