// The flashing program in the chip's RAM against the boot ROM's own path,
// side by side in one run on plcsim paced at the line rate (LPC1768, no
// flash timing, as flash_bench's first row), each a run of flashupdate-cli
// against a chip in its boot ROM: the boot ROM path at 115200 and
// --ram-flasher at 115200, 460800 and 921600, for a 512 KB firmware-like
// image (code that compresses as firmware does, its last fifth erased) and
// for random data; then --if-different on a unit that holds the image
// already (both paths), and an update that changes one 32 KB sector.
//   ramflasher_bench [--quick]     --quick: 128 KB images
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "support/FirmwareLike.h"

namespace {

const std::string kBin = FU_BIN_DIR;
constexpr std::uint32_t kFlash = 512 * 1024;

std::string Dir() {
    const std::string dir = kBin + "../bench-ramflasher/";
    std::filesystem::create_directories(dir);
    return dir;
}

void Write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// A vector table the updater takes for a Cortex-M3's (its stack in RAM,
// handlers in the flash), its checksum word set.
std::vector<std::uint8_t> WithVectors(std::vector<std::uint8_t> flash) {
    const std::uint32_t vectors[7] = {0x10008000, 0xC1, 0xC5, 0xC9, 0xCD, 0xD1, 0xD5};
    std::uint32_t sum = 0;
    for (int w = 0; w < 8; ++w) {
        const std::uint32_t v = w < 7 ? vectors[w] : 0u - sum;
        sum += v;
        for (int b = 0; b < 4; ++b) flash[4 * w + b] = static_cast<std::uint8_t>(v >> (8 * b));
    }
    return flash;
}

pid_t StartSim(const std::string& dir, const std::string& options, std::string& pty) {
    std::filesystem::remove(dir + "sim.out");
    const std::string cmd = kBin + "plcsim --cpu LPC1768 --start bootloader --baud 115200 " +
                            options + " > " + dir + "sim.out 2> " + dir + "sim.log & echo $! > " +
                            dir + "sim.pid";
    if (std::system(cmd.c_str()) != 0) return -1;
    pid_t pid = -1;
    std::ifstream(dir + "sim.pid") >> pid;
    for (int i = 0; i < 300 && pty.empty(); ++i) {
        usleep(20000);
        std::ifstream(dir + "sim.out") >> pty;
    }
    return pid;
}

void StopSim(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 500 && kill(pid, 0) == 0; ++i) usleep(20000);
}

struct Row {
    bool ok = false;
    double seconds = 0;
    std::string sectors;  // "sectors unchanged: N of M", when the program ran
};

// One run of flashupdate-cli against a chip in its boot ROM (the entry's
// PLC frames and its ISP pause left out), the image packed from `image`'s
// first `used` bytes.
Row Update(const std::string& dir, const std::vector<std::uint8_t>& image, std::uint32_t used,
           const std::string& simOptions, const std::string& cliOptions) {
    Row row;
    Write(dir + "fw.bin", std::vector<std::uint8_t>(image.begin(), image.begin() + used));
    const std::string pack = kBin + "imagepack pack --binary " + dir + "fw.bin --address 0 -o " +
                             dir + "fw.img > /dev/null";
    if (std::system(pack.c_str()) != 0) return row;
    std::string pty;
    const pid_t sim = StartSim(dir, simOptions, pty);
    std::ofstream(dir + "system_config.ini") << "[config]\r\nbps=115200\r\n";
    const std::string cmd = kBin + "flashupdate-cli --device " + pty + " --folder " + dir +
                            " --image fw.img --isp-command off --baud 115200 --verbose " +
                            cliOptions + " > " + dir + "client.out 2>&1";
    const auto start = std::chrono::steady_clock::now();
    row.ok = std::system(cmd.c_str()) == 0;
    row.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    StopSim(sim);
    std::ifstream out(dir + "client.out");
    const std::string text((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
    const auto at = text.find("sectors unchanged: ");
    if (at != std::string::npos)
        row.sectors = text.substr(at, text.find_first_of(")\r\n", at) - at);
    return row;
}

void Report(const std::string& what, const Row& row) {
    std::printf("  %-46s %s  %6.1f s  %s\n", what.c_str(), row.ok ? "ok    " : "FAILED",
                row.seconds, row.sectors.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    const std::uint32_t size = quick ? 128 * 1024 : kFlash;
    const std::string dir = Dir();
    // Firmware-like: its last fifth erased, as a real image's tail.
    const std::uint32_t used = size / 5 * 4;
    const auto firmware = WithVectors(testsupport::FirmwareLike(kFlash, used, 2026));
    std::vector<std::uint8_t> random(kFlash, 0xFF);
    std::mt19937 rng(2026);
    for (std::uint32_t i = 0; i < size; ++i) random[i] = static_cast<std::uint8_t>(rng());
    random = WithVectors(random);
    int failures = 0;
    const auto row = [&](const std::string& what, const std::vector<std::uint8_t>& image,
                         std::uint32_t bytes, const std::string& sim, const std::string& cli) {
        const Row r = Update(dir, image, bytes, sim, cli);
        Report(what, r);
        failures += !r.ok;
    };
    std::printf("LPC1768, %u KB, plcsim paced at the line rate (%s)\n", size / 1024,
                "times from the updater's start, the chip in its boot ROM");
    for (const auto& [name, image, bytes] :
         {std::tuple<const char*, const std::vector<std::uint8_t>*, std::uint32_t>{"firmware-like",
                                                                                   &firmware, used},
          {"random", &random, size}}) {
        row(std::string("boot ROM path, ") + name + ", 115200", *image, bytes, "", "");
        for (const int baud : {115200, 460800, 921600}) {
            row(std::string("RAM program, ") + name + ", " + std::to_string(baud), *image, bytes,
                "", "--ram-flasher --ram-flasher-baud " + std::to_string(baud));
        }
    }
    // The unit holds the image already; then all but one 32 KB sector.
    Write(dir + "same.bin", firmware);
    row("boot ROM path, unit unchanged, --if-different", firmware, used,
        "--load " + dir + "same.bin", "--if-different");
    row("RAM program, unit unchanged, --if-different", firmware, used, "--load " + dir + "same.bin",
        "--ram-flasher --if-different");
    auto one = firmware;
    for (std::size_t i = 0x20000; i < 0x20000 + 256; ++i) one[i] ^= 0x5A;
    Write(dir + "one.bin", one);
    for (const int baud : {115200, 921600}) {
        row("RAM program, one sector changed, " + std::to_string(baud), firmware, used,
            "--load " + dir + "one.bin",
            "--ram-flasher --ram-flasher-baud " + std::to_string(baud));
    }
    std::filesystem::remove_all(dir);
    return failures == 0 ? 0 : 1;
}
