#pragma once
// The library's one application object: its own folder and the current
// image choice, shared by the exports (which are therefore not meant to be
// called from several threads at once).
#include <cstdint>
#include <string>

namespace zanupdate {

class CZanUpdateApp {
  public:
    // Sets m_strFolder from the library's own file; false when that path is
    // not available (then McuUpdate writes and starts nothing).
    bool InitInstance();

    // The rule lookup: m_strChoice := the file of the first fitting rule (or
    // empty); true when it is a loadable ".bin" name.
    bool RuleLookup(const char* name, std::int32_t version, std::int32_t hwVersion);

    std::int16_t GetUpdateFileName(std::int32_t version, std::int32_t hwVersion, const char* name,
                                   char* fileName);
    std::int16_t GetIspEraseEnable(std::int32_t version, std::int32_t hwVersion,
                                   const char* name) const;
    std::int16_t IsNeedMcuUpdate(std::int32_t version, std::int32_t hwVersion, const char* name);
    std::int16_t McuUpdate(std::int32_t version, std::int32_t hwVersion, const char* name,
                           std::int32_t port, std::int32_t baud);

    std::string m_strFolder;  // ends with the path separator; empty if unknown
    std::string m_strChoice;
};

// Unload behaviour: ends a running "quil.exe" of the caller's own user (the
// host program that handed its update over).
void ExitInstance();

}  // namespace zanupdate
