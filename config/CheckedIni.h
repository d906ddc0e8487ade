#pragma once
// Typed reads of one section of an INI file that name every value they
// cannot use, with the default used instead, rather than turning it into 0
// or a default without a word. The keys read are remembered, so the keys of
// the section that nothing reads (a typing error, a setting this program
// does not have) can be named too.
#include <set>
#include <string>
#include <vector>

#include "config/IniReader.h"

class CCheckedIni {
  public:
    // `fileLabel` names the file in the notes ("system_config.ini").
    CCheckedIni(CIniReader& ini, std::string fileLabel, std::string section);

    // A whole number from low to high; anything else gives the default.
    int Int(const char* key, int defaultValue, int low, int high);
    // A decimal number; anything else gives the default.
    float Float(const char* key, float defaultValue);
    // 1 when the value is `word`, 0 when it is `other` or empty or missing
    // (both compared ignoring case); any other value gives 0 with a note.
    int Word(const char* key, const char* word, const char* other);
    std::string String(const char* key);

    // A note that part of a value (`what`: an entry of a list) is not used.
    void NoteLeftOut(const char* key, const std::string& what);
    // Notes for the keys of the section in `path` that no read asked for.
    void NoteUnreadKeys(const std::string& path);

    // "system_config.ini: bps=abc is not ...; 9600 is used", one per value.
    const std::vector<std::string>& Notes() const { return m_notes; }

  private:
    bool Present(const char* key);
    std::string Read(const char* key);
    void Note(const char* key, const std::string& value, const std::string& wanted,
              const std::string& used);

    CIniReader& m_ini;
    std::string m_label;
    std::string m_section;
    std::set<std::string> m_read;  // lower case
    std::vector<std::string> m_notes;
};

namespace ini {
// The key names of `section` in the INI file at `path`, in file order, as
// written (names compared ignoring case by the reader).
std::vector<std::string> SectionKeys(const std::string& path, const std::string& section);
}  // namespace ini
