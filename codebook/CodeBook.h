#pragma once
// The CodeBook library's exports: model code <-> model name. Plain C
// functions with undecorated names, bound at run time by name; nothing is
// allocated across the boundary.
#include <cstdint>

#if defined(_WIN32)
#define CODEBOOK_CALL __cdecl
#else
#define CODEBOOK_CALL
#endif

extern "C" {
// Copies the model name of `code` (with its terminator) into `name`, a
// buffer of at least 51 characters. Returns the name's length; 0 when the
// code is not in the table (the buffer is left as it was); -1 when `name`
// is null.
typedef std::int32_t(CODEBOOK_CALL* CodeBookToStringFn)(std::int32_t code, char* name);
// Stores the code of the model named exactly `name` in *code. Returns 1
// when found; 0 when not (*code untouched); -1 when `name` or `code` is null.
typedef std::int32_t(CODEBOOK_CALL* ModelStringConvertToIDFn)(std::int32_t* code, const char* name);
}

inline constexpr const char* kCodeBookToString = "CodeBookToString";
inline constexpr const char* kModelStringConvertToID = "ModelStringConvertToID";
