#pragma once
// The CodeBook model table as shipped: 256 fixed records of 500 bytes, filled
// at build time from data/codebook.csv. A record with an empty or "0" code or
// an empty name is a free slot.

namespace codebook {

inline constexpr int kRecordCount = 256;
inline constexpr int kCodeTextSize = 50;
inline constexpr int kNameSize = 50;

struct CodeBookRecord {
    char code[kCodeTextSize];  // decimal text, zero-filled
    char name[kNameSize];      // model name, zero-filled
    char reserved[400];
};
static_assert(sizeof(CodeBookRecord) == 500, "a record is 500 bytes");

extern const CodeBookRecord kCodeBookRecords[kRecordCount];

}  // namespace codebook
