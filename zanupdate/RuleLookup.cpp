#include "zanupdate/RuleLookup.h"

#include <cctype>
#include <cstring>

namespace zanupdate {

namespace {

bool Holds(const char* const* names, std::size_t count, const char* name) {
    for (std::size_t i = 0; i < count; ++i)
        if (std::strcmp(names[i], name) == 0) return true;
    return false;
}

bool ConditionsHold(const ImageRule& rule, std::int16_t version, std::uint16_t hwVersion) {
    if (rule.hasVersionFrom && version < rule.versionFrom) return false;
    if (rule.hasVersionBelow && version >= rule.versionBelow) return false;
    if (rule.hasHwVersion && hwVersion != rule.hwVersion) return false;
    return true;
}

}  // namespace

std::string FindImageFile(const char* name, std::int32_t version, std::int32_t hwVersion) {
    if (name == nullptr || *name == '\0') return {};
    const auto v = static_cast<std::int16_t>(version & 0xFFFF);
    const auto hw = static_cast<std::uint16_t>(hwVersion & 0xFFFF);
    for (std::size_t i = 0; i < kImageRuleCount; ++i) {
        const ImageRule& rule = kImageRules[i];
        // A rule for the name whose conditions fail is passed over; a later
        // rule for the same name may still fit.
        if (Holds(rule.names, rule.nameCount, name) && ConditionsHold(rule, v, hw))
            return rule.fileName;
    }
    return {};
}

bool IspEraseWanted(const char* name, std::int32_t version) {
    if (name == nullptr) return false;
    const auto v = static_cast<std::int16_t>(version & 0xFFFF);
    for (std::size_t i = 0; i < kEraseGroupCount; ++i) {
        const EraseGroup& group = kEraseGroups[i];
        if (!Holds(group.names, group.nameCount, name)) continue;
        switch (group.outcome) {
            case EraseOutcome::Never:
                return false;
            case EraseOutcome::Always:
                return true;
            case EraseOutcome::VersionAtLeast:
                return v >= group.bound;
        }
    }
    return false;
}

bool IsImageFileName(const std::string& fileName) {
    if (fileName.size() <= 4) return false;
    std::string tail = fileName.substr(fileName.size() - 4);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".bin";
}

}  // namespace zanupdate
