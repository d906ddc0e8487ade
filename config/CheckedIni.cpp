#include "config/CheckedIni.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace {

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool WholeNumber(const std::string& text, long long& value) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin != end && *begin == '+') ++begin;
    const auto result = std::from_chars(begin, end, value);
    return begin != end && result.ec == std::errc{} && result.ptr == end;
}

bool DecimalNumber(const std::string& text, double& value) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin != end && *begin == '+') ++begin;
    const auto result = std::from_chars(begin, end, value, std::chars_format::general);
    return begin != end && result.ec == std::errc{} && result.ptr == end && std::isfinite(value);
}

}  // namespace

CCheckedIni::CCheckedIni(CIniReader& ini, std::string fileLabel, std::string section)
    : m_ini(ini), m_label(std::move(fileLabel)), m_section(std::move(section)) {}

bool CCheckedIni::Present(const char* key) {
    m_read.insert(Lower(key));
    // A missing key gives the default text back; no value in a file is \x01.
    return m_ini.GetString(key, "\x01", m_section.c_str()) != "\x01";
}

std::string CCheckedIni::Read(const char* key) {
    m_read.insert(Lower(key));
    return Trim(m_ini.GetString(key, "", m_section.c_str()));
}

void CCheckedIni::Note(const char* key, const std::string& value, const std::string& wanted,
                       const std::string& used) {
    m_notes.push_back(m_label + ": " + key + "=" + value + " is not " + wanted + "; " + used +
                      " is used instead");
}

int CCheckedIni::Int(const char* key, int defaultValue, int low, int high) {
    if (!Present(key)) return defaultValue;
    const std::string value = Read(key);
    long long number = 0;
    if (WholeNumber(value, number) && number >= low && number <= high)
        return static_cast<int>(number);
    std::string wanted = "a whole number";
    if (low != INT_MIN || high != INT_MAX) {
        wanted += " from " + std::to_string(low);
        wanted += high == INT_MAX ? " up" : " to " + std::to_string(high);
    }
    Note(key, value, wanted, "the default " + std::to_string(defaultValue));
    return defaultValue;
}

float CCheckedIni::Float(const char* key, float defaultValue) {
    if (!Present(key)) return defaultValue;
    const std::string value = Read(key);
    double number = 0;
    if (DecimalNumber(value, number) && std::fabs(number) <= 3.4e38)
        return static_cast<float>(number);
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(defaultValue));
    Note(key, value, "a number", std::string("the default ") + text);
    return defaultValue;
}

int CCheckedIni::Word(const char* key, const char* word, const char* other) {
    const std::string value = Read(key);
    if (value.empty() || ini::EqualsNoCase(value.c_str(), other)) return 0;
    if (ini::EqualsNoCase(value.c_str(), word)) return 1;
    Note(key, value, std::string(word) + " or " + other, other);
    return 0;
}

std::string CCheckedIni::String(const char* key) {
    m_read.insert(Lower(key));
    return m_ini.GetString(key, "", m_section.c_str());
}

void CCheckedIni::NoteLeftOut(const char* key, const std::string& what) {
    m_notes.push_back(m_label + ": " + key + ": " + what + "; it is left out");
}

void CCheckedIni::NoteUnreadKeys(const std::string& path) {
    for (const auto& key : ini::SectionKeys(path, m_section)) {
        if (m_read.count(Lower(key)) != 0) continue;
        m_read.insert(Lower(key));  // named once, however often it is written
        m_notes.push_back(m_label + ": " + key + "=" +
                          Trim(m_ini.GetString(key, "", m_section.c_str())) +
                          " is not a setting of [" + m_section + "]; it is ignored");
    }
}

namespace ini {

std::vector<std::string> SectionKeys(const std::string& path, const std::string& section) {
    std::vector<std::string> keys;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    bool inside = false;
    bool seen = false;  // the first section of that name is the one read
    while (std::getline(in, line)) {
        const std::string text = Trim(line);
        if (text.empty() || text.front() == ';') continue;
        if (text.front() == '[') {
            const auto close = text.find(']');
            const bool match =
                close != std::string::npos &&
                EqualsNoCase(Trim(text.substr(1, close - 1)).c_str(), section.c_str());
            inside = match && !seen;
            seen = seen || match;
            continue;
        }
        const auto equals = text.find('=');
        if (inside && equals != std::string::npos) {
            const std::string key = Trim(text.substr(0, equals));
            if (!key.empty()) keys.push_back(key);
        }
    }
    return keys;
}

}  // namespace ini
