// The flashing program in the chip's RAM against the boot ROM's own path,
// side by side on plcsim paced at the line rate (LPC1768, no flash timing,
// as flash_bench's first row): today's path (flashupdate-cli) at 115200, and
// the program at 115200, 460800 and 921600 for a 512 KB firmware-like image
// (code that compresses as firmware does, its last fifth erased) and for
// random data; then a rerun on a unit that holds the image already and an
// update that changes one 32 KB sector. The program's times count from the
// write of the program into RAM (the chip synchronised), as the boot ROM
// path's time counts from its first command after synchronisation.
//   ramflasher_bench [--quick]     --quick: 128 KB images
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "flasher/FlasherImages.h"
#include "link/COM.h"
#include "protocol/RamFlasherUpdate.h"
#include "protocol/RamProgramLoader.h"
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

std::vector<std::uint8_t> WithVectors(std::vector<std::uint8_t> flash) {
    std::uint32_t sum = 0;
    for (int w = 0; w < 7; ++w) {
        std::uint32_t v = 0;
        for (int b = 0; b < 4; ++b) v |= static_cast<std::uint32_t>(flash[4 * w + b]) << (8 * b);
        sum += v;
    }
    for (int b = 0; b < 4; ++b) flash[28 + b] = static_cast<std::uint8_t>((0u - sum) >> (8 * b));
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
    RamFlasherOutcome outcome;
    int baud = 0;
};

Row RamProgram(const std::string& dir, const std::vector<std::uint8_t>& image, int baud,
               const std::string& simOptions) {
    Row row;
    std::string pty;
    const pid_t sim = StartSim(dir, "--synchronized " + simOptions, pty);
    platform::PortAddress address;
    address.kind = platform::PortAddress::Kind::kSerial;
    address.number = 1;
    address.device = pty;
    const LineSettings line{115200, 'N', 8, 1};
    CCOM port;
    const auto start = std::chrono::steady_clock::now();
    if (port.Open(address, line)) {
        const auto trace = [](const std::string&) {};
        if (LoadAndStartRamProgram(port, FlasherImageFor(false), 115200, trace).started) {
            RamFlasherLink link(port, address, line, trace);
            RamFlasherInfo info;
            if (link.WaitReady(3000, &info)) {
                row.baud = baud == 115200 ? 115200 : link.ChangeBaud(baud);
                RamFlasherPlan plan;
                for (std::uint32_t at = 0; at < kFlash;) {
                    const std::uint32_t size = at < 64 * 1024 ? 4096 : 32768;
                    plan.sectors.push_back({at, {image.begin() + at, image.begin() + at + size}});
                    at += size;
                }
                row.outcome = RunRamFlasherUpdate(link, info, plan, nullptr, trace);
                row.ok = row.outcome.ok;
            }
        }
    }
    row.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    port.Close();
    StopSim(sim);
    return row;
}

Row BootRomPath(const std::string& dir, const std::vector<std::uint8_t>& image,
                std::uint32_t used) {
    Row row;
    Write(dir + "fw.bin", std::vector<std::uint8_t>(image.begin(), image.begin() + used));
    const std::string pack = kBin + "imagepack pack --binary " + dir + "fw.bin --address 0 -o " +
                             dir + "fw.img > /dev/null";
    if (std::system(pack.c_str()) != 0) return row;
    std::string pty;
    const pid_t sim = StartSim(dir, "", pty);
    std::ofstream(dir + "system_config.ini") << "[config]\r\nbps=115200\r\n";
    const std::string cmd = kBin + "flashupdate-cli --device " + pty + " --folder " + dir +
                            " --image fw.img --isp-command off --baud 115200 > " + dir +
                            "client.out 2>&1";
    const auto start = std::chrono::steady_clock::now();
    row.ok = std::system(cmd.c_str()) == 0;
    row.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    row.baud = 115200;
    StopSim(sim);
    return row;
}

void Report(const char* what, const Row& row) {
    std::printf("  %-44s %s  %6.1f s", what, row.ok ? "ok    " : "FAILED", row.seconds);
    if (row.outcome.sectors > 0) {
        std::printf("  at %6d  sectors unchanged %2d of %2d  written %7ld  carried %7ld", row.baud,
                    row.outcome.sectorsUnchanged, row.outcome.sectors, row.outcome.bytesWritten,
                    row.outcome.bytesSent);
    }
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    const std::uint32_t size = quick ? 128 * 1024 : kFlash;
    const std::string dir = Dir();
    // Firmware-like: its last fifth erased, as a real image's tail.
    const auto firmware = WithVectors(testsupport::FirmwareLike(kFlash, size / 5 * 4, 2026));
    std::vector<std::uint8_t> random(kFlash, 0xFF);
    std::mt19937 rng(2026);
    for (std::uint32_t i = 0; i < size; ++i) random[i] = static_cast<std::uint8_t>(rng());
    random = WithVectors(random);
    int failures = 0;
    std::printf("LPC1768, %u KB image, plcsim paced at the line rate\n", size / 1024);
    const Row today = BootRomPath(dir, firmware, size);
    Report("boot ROM path (flashupdate-cli), 115200", today);
    failures += !today.ok;
    for (const auto& [name, image] :
         {std::pair<const char*, const std::vector<std::uint8_t>*>{"firmware-like", &firmware},
          {"random", &random}}) {
        for (const int baud : {115200, 460800, 921600}) {
            const Row row = RamProgram(dir, *image, baud, "");
            const std::string label =
                std::string("RAM program, ") + name + ", " + std::to_string(baud);
            Report(label.c_str(), row);
            failures += !row.ok;
        }
    }
    // The unit holds the image already, and then all but one sector.
    Write(dir + "same.bin", firmware);
    const Row same = RamProgram(dir, firmware, 115200, "--load " + dir + "same.bin");
    Report("RAM program, unit unchanged, 115200", same);
    failures += !same.ok || !same.outcome.unchanged;
    auto one = firmware;
    for (std::size_t i = 0x20000; i < 0x20000 + 256; ++i) one[i] ^= 0x5A;
    Write(dir + "one.bin", one);
    for (const int baud : {115200, 921600}) {
        const Row row = RamProgram(dir, firmware, baud, "--load " + dir + "one.bin");
        Report(("RAM program, one sector changed, " + std::to_string(baud)).c_str(), row);
        failures += !row.ok;
    }
    std::filesystem::remove_all(dir);
    return failures == 0 ? 0 : 1;
}
