// Random hand-over flag files through the start-up reader: any bytes give a
// hand-over decision without a crash, an overread or a huge allocation.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/UpdateApp.h"

namespace {

class FixedClock : public platform::IClock {
  public:
    platform::LocalTime Now() const override { return {2026, 3, 10, 12, 0, 0, 0}; }
};

// A fresh program folder for every input, removed afterwards: libFuzzer ends
// without running exit handlers.
std::string MakeProgramFolder() {
    std::string templ = "/tmp/handover_flag_fuzz_XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) std::abort();
    return templ + "/";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string folder = MakeProgramFolder();
    {
        std::ofstream out(folder + "quil2.bin.flg", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    static const FixedClock clock;
    CUpdateApp app(clock);
    app.m_strFolder = folder;
    const bool fresh = app.ReadHandoverFlag();
    if (app.m_strImageFile.size() > size) std::abort();
    if (fresh && size < 101) std::abort();
    app.GetImagePath();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
