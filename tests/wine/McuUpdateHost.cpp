// The host side of a hand-over, as the PLC software calls it: loads
// ZANUpdate.dll from the given folder by full path, asks IsNeedMcuUpdate and
// calls McuUpdate by export name, then unloads the library.
//   mcu_update_host FOLDER MODEL VERSION HWVERSION PORT BAUD
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "zanupdate/ZANUpdate.h"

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
    FreeLibrary(lib);
    return 0;
}
