#include "platform/PrivateProfile.h"

#include <windows.h>

#include <climits>
#include <cstring>
#include <string>

namespace platform {

std::size_t ReadPrivateProfileString(const char* section, const char* key, const char* defaultText,
                                     char* buffer, std::size_t size, const char* fileName) {
    if (buffer == nullptr || size == 0) return 0;
    // A null file name would make the system read win.ini, and a null section
    // or key would return a list of names instead of one value: the product
    // always names all three, so these give the default as on every platform.
    if (section == nullptr || key == nullptr || fileName == nullptr) {
        std::string fallback = defaultText != nullptr ? defaultText : "";
        while (!fallback.empty() && fallback.back() == ' ') fallback.pop_back();
        const std::size_t n = fallback.size() < size - 1 ? fallback.size() : size - 1;
        std::memcpy(buffer, fallback.data(), n);
        buffer[n] = '\0';
        return n;
    }
    const DWORD capacity = size > UINT_MAX ? UINT_MAX : static_cast<DWORD>(size);
    return GetPrivateProfileStringA(section, key, defaultText, buffer, capacity, fileName);
}

}  // namespace platform
