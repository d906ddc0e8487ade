#pragma once
// Lookups in the rule tables. version and hwVersion count by their low 16
// bits: the version as a signed number, the hardware version unsigned.
#include <cstdint>
#include <string>

#include "zanupdate/RuleTables.h"

namespace zanupdate {

// File name of the first image rule that holds `name` and whose conditions
// hold; empty when none does or `name` is null or empty.
std::string FindImageFile(const char* name, std::int32_t version, std::int32_t hwVersion);

// The first erase group that holds `name` decides; a name in no group (or a
// null name) gives false.
bool IspEraseWanted(const char* name, std::int32_t version);

// A choice that the updater can load: longer than 4 characters and ending
// in ".bin" in any letter case.
bool IsImageFileName(const std::string& fileName);

}  // namespace zanupdate
