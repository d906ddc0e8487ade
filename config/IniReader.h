#pragma once
// A small reader of INI files (system_config.ini, model_def.ini). It keeps no
// file open: every read is one private-profile read of the file.
#include <array>
#include <cstddef>
#include <string>

class CIniReader {
  public:
    // The current section is the application's name (the program's file
    // name without extension).
    CIniReader(const std::string& fileName, int bUseExeFolder);
    // The current section is `section`, or the application's name when empty.
    CIniReader(const std::string& fileName, const std::string& section, int bUseExeFolder);
    virtual ~CIniReader();

    // Reads `key`; a non-null `section` becomes the current section for this
    // and later reads. Returns a pointer to m_buffer (valid until the next
    // read); a value longer than 255 characters is cut to 255.
    const char* GetText(const std::string& key, const char* section = nullptr,
                        const char* defaultText = nullptr);
    std::string GetString(const std::string& key, const char* defaultText = "",
                          const char* section = nullptr);
    // Leading decimal digits like atoi (0 when there are none; clamped to the
    // int range instead of overflowing).
    int GetInt(const std::string& key, int defaultValue, const char* section = nullptr);
    // Like GetInt, then non-zero -> 1.
    int GetBool(const std::string& key, int defaultValue, const char* section = nullptr);
    // Decimal conversion like atof, always with '.' as the decimal point
    // whatever the process locale is.
    float GetFloat(const std::string& key, float defaultValue, const char* section = nullptr);

    // The longest value a read returns, in characters.
    static constexpr std::size_t kValueLimit = 255;

    int m_bUseExeFolder = 1;
    std::array<char, kValueLimit + 1> m_buffer{};
    std::string m_strFile;
    std::string m_strSection;
};

namespace ini {
// The conversions of the typed reads, usable on any text.
int ToInt(const char* text);
float ToFloat(const char* text);
// ASCII comparison ignoring case (texts may hold GBK bytes).
bool EqualsNoCase(const char* a, const char* b);
}  // namespace ini
