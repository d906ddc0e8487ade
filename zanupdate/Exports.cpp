// The four exports of the ZANUpdate library, and its load and unload hooks.
// Nothing else leaves the library; no exception crosses the boundary.
#include "zanupdate/ZANUpdate.h"
#include "zanupdate/ZanUpdateApp.h"

#if defined(_WIN32)
#include <windows.h>
#define ZANUPDATE_EXPORT __declspec(dllexport)
#else
#define ZANUPDATE_EXPORT __attribute__((visibility("default")))
#endif

namespace {

zanupdate::CZanUpdateApp& App() {
    static zanupdate::CZanUpdateApp app;
    return app;
}

}  // namespace

#if defined(_WIN32)
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    try {
        if (reason == DLL_PROCESS_ATTACH) return App().InitInstance() ? TRUE : FALSE;
        if (reason == DLL_PROCESS_DETACH) zanupdate::ExitInstance();
    } catch (...) {
        return FALSE;
    }
    return TRUE;
}
#else
// A shared object cannot refuse to load, so a missing own folder only keeps
// McuUpdate from writing and starting anything.
__attribute__((constructor)) static void OnLibraryLoad() {
    try {
        App().InitInstance();
    } catch (...) {
    }
}

// Runs on every dlclose that unloads the library, and at process exit.
__attribute__((destructor)) static void OnLibraryUnload() {
    try {
        zanupdate::ExitInstance();
    } catch (...) {
    }
}
#endif

extern "C" ZANUPDATE_EXPORT std::int16_t ZANUPDATE_CALL GetUpdateFileName(std::int32_t version,
                                                                          std::int32_t hwVersion,
                                                                          const char* name,
                                                                          char* fileName) {
    try {
        return App().GetUpdateFileName(version, hwVersion, name, fileName);
    } catch (...) {
        return -1;
    }
}

extern "C" ZANUPDATE_EXPORT std::int16_t ZANUPDATE_CALL GetIspEraseEnable(std::int32_t version,
                                                                          std::int32_t hwVersion,
                                                                          const char* name) {
    try {
        return App().GetIspEraseEnable(version, hwVersion, name);
    } catch (...) {
        return -1;
    }
}

extern "C" ZANUPDATE_EXPORT std::int16_t ZANUPDATE_CALL IsNeedMcuUpdate(std::int32_t version,
                                                                        std::int32_t hwVersion,
                                                                        const char* name,
                                                                        std::int32_t) {
    try {
        return App().IsNeedMcuUpdate(version, hwVersion, name);
    } catch (...) {
        return 0;
    }
}

extern "C" ZANUPDATE_EXPORT std::int16_t ZANUPDATE_CALL McuUpdate(std::int32_t version,
                                                                  std::int32_t hwVersion,
                                                                  const char* name,
                                                                  std::int32_t port,
                                                                  std::int32_t baud, std::int32_t) {
    try {
        return App().McuUpdate(version, hwVersion, name, port, baud);
    } catch (...) {
        return 1;
    }
}
