#pragma once
// The link speeds a technician chooses from: the dialog's "BPS" list and the
// command line's --baud.
#include <algorithm>
#include <array>

inline constexpr std::array<int, 5> kLinkSpeeds = {9600, 19200, 38400, 57600, 115200};

inline bool IsLinkSpeed(int baud) {
    return std::find(kLinkSpeeds.begin(), kLinkSpeeds.end(), baud) != kLinkSpeeds.end();
}

// The speed the "BPS" list shows for a configured speed: the same, or its
// first when the list does not have it.
inline int ListedSpeed(int configured) {
    return IsLinkSpeed(configured) ? configured : kLinkSpeeds.front();
}
