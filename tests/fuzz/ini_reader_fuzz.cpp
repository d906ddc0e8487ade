// Random INI file contents, then the reads the updater makes of its settings
// files: every read must give a value or the default, within the buffer.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "config/IniReader.h"
#include "platform/PrivateProfile.h"

namespace {

// One file per process, removed after every input: libFuzzer ends without
// running exit handlers.
std::string FuzzFile() { return "/tmp/ini_reader_fuzz_" + std::to_string(getpid()) + ".ini"; }

void ReadSettings(const std::string& file) {
    CIniReader ini(file, "config", 1);
    volatile float f = ini.GetFloat("freq", 11059.0f);
    volatile long long n = static_cast<long long>(ini.GetInt("bps", 9600)) +
                           ini.GetBool("getid", 0) + ini.GetInt("bps_goto", 0);
    const std::string s = ini.GetString("comm_fast", "", "config") + ini.GetString("binfile");
    const char* text = ini.GetText("index", "MODEL_DEFAULT", "0");
    if (std::string(text).size() > 255) std::abort();
    (void)f;
    (void)n;
    (void)s;

    char small[4];
    const std::size_t got =
        platform::ReadPrivateProfileString("a", "b", "default", small, sizeof(small), file.c_str());
    if (got > 3 || small[got] != '\0') std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string file = FuzzFile();
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    ReadSettings(file);
    std::remove(file.c_str());
    return 0;
}
