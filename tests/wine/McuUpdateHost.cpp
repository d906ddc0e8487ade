// The host side of a hand-over, as the PLC software calls it: loads
// ZANUpdate.dll from the given folder by full path, asks IsNeedMcuUpdate and
// calls McuUpdate by export name, then unloads the library.
//   mcu_update_host FOLDER MODEL VERSION HWVERSION PORT BAUD
// Like the PLC software it stays until the updater it started is running
// (at most 120 s), so the start is seen before the host goes away.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/wine/ProcessList.h"
#include "zanupdate/ZANUpdate.h"

namespace {

bool UpdaterRunning() {
    return AnyProcess(
        [](const PROCESSENTRY32& p) { return _stricmp(p.szExeFile, "Update_TAM.exe") == 0; });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: mcu_update_host FOLDER MODEL VERSION HWVERSION PORT BAUD\n");
        return 2;
    }
    std::string folder = argv[1];
    if (folder.back() != '\\') folder += '\\';
    HMODULE lib = LoadLibraryA((folder + "ZANUpdate.dll").c_str());
    if (lib == nullptr) return 3;
    auto needs = reinterpret_cast<IsNeedMcuUpdateFn>(
        reinterpret_cast<void*>(GetProcAddress(lib, kIsNeedMcuUpdate)));
    auto update =
        reinterpret_cast<McuUpdateFn>(reinterpret_cast<void*>(GetProcAddress(lib, kMcuUpdate)));
    if (needs == nullptr || update == nullptr) return 4;
    const int version = std::atoi(argv[3]);
    const int hw = std::atoi(argv[4]);
    std::printf("IsNeedMcuUpdate=%d\n", needs(version, hw, argv[2], 0));
    std::printf("McuUpdate=%d\n",
                update(version, hw, argv[2], std::atoi(argv[5]), std::atoi(argv[6]), 0));
    std::fflush(stdout);
    const DWORD start = GetTickCount();
    while (!UpdaterRunning()) {
        if (GetTickCount() - start > 120000) {
            std::printf("Update_TAM.exe did not start\n");
            return 5;
        }
        Sleep(100);
    }
    std::printf("Update_TAM.exe running\n");
    FreeLibrary(lib);
    return 0;
}
