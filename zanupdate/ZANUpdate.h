#pragma once
// The ZANUpdate library's exports: image file for a model, the ISP-erase
// decision, and the hand-over of an update to the updater. Plain C functions
// with undecorated names returning 16-bit signed results; version and
// hwVersion count by their low 16 bits (version signed, hwVersion unsigned).
#include <cstdint>

#if defined(_WIN32)
#define ZANUPDATE_CALL __cdecl
#else
#define ZANUPDATE_CALL
#endif

extern "C" {
// 0 when an image file name was copied into `fileName` (a buffer of 260
// characters); -1 otherwise, with `fileName` untouched.
typedef std::int16_t(ZANUPDATE_CALL* GetUpdateFileNameFn)(std::int32_t version,
                                                          std::int32_t hwVersion, const char* name,
                                                          char* fileName);
// 1 when the ISP erase step is wanted; -1 when not or `name` is null.
typedef std::int16_t(ZANUPDATE_CALL* GetIspEraseEnableFn)(std::int32_t version,
                                                          std::int32_t hwVersion, const char* name);
// 1 when the PLC needs an update (version below 22 and an image is known).
typedef std::int16_t(ZANUPDATE_CALL* IsNeedMcuUpdateFn)(std::int32_t version,
                                                        std::int32_t hwVersion, const char* name,
                                                        std::int32_t unused);
// Writes the hand-over flag file and starts the updater; always 1.
typedef std::int16_t(ZANUPDATE_CALL* McuUpdateFn)(std::int32_t version, std::int32_t hwVersion,
                                                  const char* name, std::int32_t port,
                                                  std::int32_t baud, std::int32_t unused);
}

inline constexpr const char* kGetUpdateFileName = "GetUpdateFileName";
inline constexpr const char* kGetIspEraseEnable = "GetIspEraseEnable";
inline constexpr const char* kIsNeedMcuUpdate = "IsNeedMcuUpdate";
inline constexpr const char* kMcuUpdate = "McuUpdate";
