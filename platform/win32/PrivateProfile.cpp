#include "platform/PrivateProfile.h"

#include <windows.h>

#include <climits>

namespace platform {

std::size_t ReadPrivateProfileString(const char* section, const char* key, const char* defaultText,
                                     char* buffer, std::size_t size, const char* fileName) {
    if (buffer == nullptr || size == 0) return 0;
    // A null file name would make the system read win.ini instead: the
    // product always names its own file, so this is bad input.
    if (fileName == nullptr) {
        buffer[0] = '\0';
        return 0;
    }
    const DWORD capacity = size > UINT_MAX ? UINT_MAX : static_cast<DWORD>(size);
    return GetPrivateProfileStringA(section, key, defaultText, buffer, capacity, fileName);
}

}  // namespace platform
