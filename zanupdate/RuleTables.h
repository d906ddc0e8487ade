#pragma once
// The two rule tables of ZANUpdate, generated at build time from
// data/image_rules.csv and data/erase_groups.csv.
#include <cstddef>
#include <cstdint>

namespace zanupdate {

// One image rule: any of its model names, with both conditions holding,
// names the image file. Versions are compared as signed 16-bit numbers,
// hardware versions as unsigned 16-bit numbers.
struct ImageRule {
    const char* const* names;
    std::size_t nameCount;
    bool hasVersionFrom;  // version at least versionFrom
    std::int32_t versionFrom;
    bool hasVersionBelow;  // version below versionBelow
    std::int32_t versionBelow;
    bool hasHwVersion;  // hardware version equal to hwVersion
    std::int32_t hwVersion;
    const char* fileName;
};

enum class EraseOutcome { Never, Always, VersionAtLeast };

struct EraseGroup {
    const char* const* names;
    std::size_t nameCount;
    EraseOutcome outcome;
    std::int32_t bound;  // for VersionAtLeast
};

extern const ImageRule kImageRules[];
extern const std::size_t kImageRuleCount;
extern const EraseGroup* const kEraseGroups;
extern const std::size_t kEraseGroupCount;

}  // namespace zanupdate
