#include "config/IniReader.h"

#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/PrivateProfile.h"
#include "platform/ProgramPath.h"
#include "platform/UserMessage.h"

namespace {

bool IsAbsolute(const std::string& name) {
#ifdef _WIN32
    // A drive ("C:") or a network path: used as it is.
    return (name.size() >= 2 && name[1] == ':') || name.rfind("\\\\", 0) == 0;
#else
    return !name.empty() && name.front() == '/';
#endif
}

std::string ApplicationName() {
    std::string name = platform::ProgramName();
    return name.empty() ? platform::kApplicationTitle : name;
}

std::string ResolveFile(const std::string& fileName, int bUseExeFolder) {
    if (!bUseExeFolder || IsAbsolute(fileName)) return fileName;
    return platform::ProgramFolder() + fileName;
}

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

namespace ini {

int ToInt(const char* text) {
    if (text == nullptr) return 0;
    while (IsSpace(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    return static_cast<int>(value);
}

float ToFloat(const char* text) {
    if (text == nullptr) return 0.0f;
    while (IsSpace(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    // from_chars ignores the process locale (a toolkit may have set one with
    // ',' as the decimal point) and reads the longest valid prefix like atof.
    double value = 0.0;
    const char* end = text + std::strlen(text);
    const auto result = std::from_chars(text, end, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // Too large gives infinity, too small zero, as atof does. Which one
        // it is shows in the exponent's sign, or without an exponent in
        // whether the whole-number part is zero.
        const char* exp = text;
        while (exp < result.ptr && *exp != 'e' && *exp != 'E') ++exp;
        bool tooSmall;
        if (exp < result.ptr) {
            tooSmall = exp[1] == '-';
        } else {
            const char* p = text;
            while (*p == '0') ++p;
            tooSmall = !(*p >= '1' && *p <= '9');
        }
        value = tooSmall ? 0.0 : HUGE_VAL;
    } else if (result.ec != std::errc{}) {
        value = 0.0;
    }
    if (negative) value = -value;
    // Outside the float range the value is infinity, as the hardware gives it
    // (a plain cast would be undefined).
    if (value > FLT_MAX) return HUGE_VALF;
    if (value < -FLT_MAX) return -HUGE_VALF;
    return static_cast<float>(value);
}

bool EqualsNoCase(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return a == b;
    for (;; ++a, ++b) {
        auto fold = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; };
        if (fold(static_cast<unsigned char>(*a)) != fold(static_cast<unsigned char>(*b)))
            return false;
        if (*a == '\0') return true;
    }
}

}  // namespace ini

CIniReader::CIniReader(const std::string& fileName, int bUseExeFolder)
    : CIniReader(fileName, std::string(), bUseExeFolder) {}

CIniReader::CIniReader(const std::string& fileName, const std::string& section, int bUseExeFolder)
    : m_bUseExeFolder(bUseExeFolder),
      m_strFile(ResolveFile(fileName, bUseExeFolder)),
      m_strSection(section.empty() ? ApplicationName() : section) {}

CIniReader::~CIniReader() = default;

const char* CIniReader::GetText(const std::string& key, const char* section,
                                const char* defaultText) {
    if (section != nullptr) m_strSection = section;
    platform::ReadPrivateProfileString(m_strSection.c_str(), key.c_str(),
                                       defaultText != nullptr ? defaultText : "", m_buffer.data(),
                                       m_buffer.size(), m_strFile.c_str());
    return m_buffer.data();
}

std::string CIniReader::GetString(const std::string& key, const char* defaultText,
                                  const char* section) {
    return GetText(key, section, defaultText != nullptr ? defaultText : "");
}

int CIniReader::GetInt(const std::string& key, int defaultValue, const char* section) {
    char text[32];
    std::snprintf(text, sizeof(text), "%d", defaultValue);
    return ini::ToInt(GetText(key, section, text));
}

int CIniReader::GetBool(const std::string& key, int defaultValue, const char* section) {
    return GetInt(key, defaultValue, section) != 0 ? 1 : 0;
}

float CIniReader::GetFloat(const std::string& key, float defaultValue, const char* section) {
    // "%g" without the process locale: the default must read back as itself.
    char text[64] = {};
    std::to_chars(text, text + sizeof(text) - 1, defaultValue, std::chars_format::general, 6);
    return ini::ToFloat(GetText(key, section, text));
}
