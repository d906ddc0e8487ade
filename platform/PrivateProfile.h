#pragma once
// Reading one value from an INI ("private profile") file. On Windows this is
// GetPrivateProfileStringA; elsewhere our own reader that follows its
// documented behaviour:
//  - "[section]" lines open a section; "key=value" lines belong to it; lines
//    whose first non-blank character is ';' are comments;
//  - section and key names match ignoring (ASCII) case; the first matching
//    section is searched and the first matching key in it wins;
//  - blanks around names and values are removed, then one pair of matching
//    surrounding quotes (single or double) is removed from the value;
//  - a key line without '=' has no value and gives the default;
//  - a missing file, section or key gives the default (trailing blanks
//    removed; null means the empty text);
//  - the result is cut to fit the buffer (size - 1 characters plus the
//    terminating zero).
// A null section or key (the enumeration forms of the Windows function) is
// not supported by the portable reader and gives the default.
#include <cstddef>

namespace platform {

// Copies the value (or the default) into `buffer` of `size` bytes, always
// zero-terminated when size > 0. Returns the number of characters copied,
// without the terminating zero.
std::size_t ReadPrivateProfileString(const char* section, const char* key, const char* defaultText,
                                     char* buffer, std::size_t size, const char* fileName);

}  // namespace platform
