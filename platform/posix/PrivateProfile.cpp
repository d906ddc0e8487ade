#include "platform/PrivateProfile.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace platform {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Names match ignoring ASCII case only: other bytes (GBK) compare as they are.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto fold = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; };
        if (fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::size_t CopyOut(std::string_view text, char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) return 0;
    const std::size_t n = std::min(text.size(), size - 1);
    if (n > 0) std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    // A value with a zero byte inside reads as the text before it.
    return std::strlen(buffer);
}

// Finds the value of `key` in the first section named `section`; false when
// the section or the key is missing.
bool FindValue(std::string_view content, std::string_view section, std::string_view key,
               std::string_view& value) {
    bool inSection = false;
    bool sectionSeen = false;
    std::size_t pos = 0;
    while (pos < content.size()) {
        std::size_t end = content.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = content.size();
        const std::string_view line = Trim(content.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            const std::size_t close = line.rfind(']');
            if (close != std::string_view::npos) {
                if (inSection) return false;  // only the first matching section counts
                inSection = !sectionSeen && SameName(Trim(line.substr(1, close - 1)), section);
                sectionSeen = sectionSeen || inSection;
                continue;
            }
        }
        if (!inSection) continue;
        const std::size_t eq = line.find('=');
        const std::string_view name = Trim(line.substr(0, eq));
        if (!SameName(name, key)) continue;
        // A key line without '=' has no value: the caller gets the default.
        if (eq == std::string_view::npos) return false;
        value = Trim(line.substr(eq + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        return true;
    }
    return false;
}

// Settings files are small; a larger file is read up to this size only, so a
// wrong file named in their place cannot exhaust memory.
constexpr std::size_t kMaxFileSize = 64u << 20;

// Reads a regular file (not a folder, device or pipe, which could fail or
// never end). False when there is no such file or it cannot be read.
bool ReadWholeFile(const char* fileName, std::string& content) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fileName, ec)) return false;
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return false;
    char chunk[65536];
    while (content.size() < kMaxFileSize) {
        in.read(chunk, static_cast<std::streamsize>(
                           std::min(sizeof(chunk), kMaxFileSize - content.size())));
        if (in.gcount() <= 0) break;
        content.append(chunk, static_cast<std::size_t>(in.gcount()));
    }
    return true;
}

}  // namespace

std::size_t ReadPrivateProfileString(const char* section, const char* key, const char* defaultText,
                                     char* buffer, std::size_t size, const char* fileName) {
    std::string_view fallback = defaultText != nullptr ? defaultText : "";
    while (!fallback.empty() && fallback.back() == ' ') fallback.remove_suffix(1);
    if (section == nullptr || key == nullptr || fileName == nullptr)
        return CopyOut(fallback, buffer, size);

    std::string content;
    if (!ReadWholeFile(fileName, content)) return CopyOut(fallback, buffer, size);
    std::string_view text = content;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // UTF-8 byte order mark

    std::string_view value;
    if (!FindValue(text, section, key, value)) return CopyOut(fallback, buffer, size);
    return CopyOut(value, buffer, size);
}

}  // namespace platform
