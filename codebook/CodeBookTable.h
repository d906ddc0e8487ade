#pragma once
// The run-time model table: one entry per record, built when the library is
// loaded and read-only afterwards, so lookups may run on any thread.
#include <array>
#include <cstdint>
#include <string>

#include "codebook/CodeBookRecords.h"

namespace codebook {

struct CodeBookEntry {
    std::int32_t code = 0;  // 0 for a free slot
    std::string name;       // empty for a free slot
};

using CodeBookTable = std::array<CodeBookEntry, kRecordCount>;

// Builds the table from records: the code is the decimal value of the first
// 10 characters of the code text (0 when they hold no digits), the name the
// text up to the first zero byte of the 50-byte field.
CodeBookTable BuildTable(const CodeBookRecord* records);

// Leading-digit decimal value of text as the C library reads it: optional
// blanks and sign, then digits; 0 when there are none. Saturates at the
// limits of a 32-bit int.
std::int32_t DecimalValue(const char* text);

// CodeBookToString on a table: copies the name of the first entry with a
// non-zero code equal to `code` and a non-empty name into `name`.
std::int32_t FindName(const CodeBookTable& table, std::int32_t code, char* name);
// ModelStringConvertToID on a table: the first used entry whose name equals
// `name` byte for byte.
std::int32_t FindCode(const CodeBookTable& table, std::int32_t* code, const char* name);

}  // namespace codebook
