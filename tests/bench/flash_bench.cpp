// Flash time against the line rate: plcsim paces its pseudo-terminal at the
// baud rate (baud / 10 bytes a second each way) and is flashed once by
// flashupdate-cli (bootloader already running, so no 20-second ISP pause) and
// once by the independent client lpc21isp. For each the bytes the client sent
// are counted from plcsim's traffic log, and the figure is
//   ratio = flash time / (bytes sent / (baud / 10)),
// 1.0 being a line that never idles.
//   flash_bench [--quick]     --quick: 64 KB at 115200 and 16 KB at 9600
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

const std::string kBin = FU_BIN_DIR;

struct Case {
    int sizeKb;
    int baud;
};

struct Figure {
    double seconds = 0;
    long bytesSent = 0;
    bool ok = false;
};

std::string Dir() {
    const std::string dir = kBin + "../bench-flash/";
    std::filesystem::create_directories(dir);
    return dir;
}

void WriteFirmware(const std::string& path, int size) {
    std::mt19937 rng(2026);
    std::vector<unsigned char> b(static_cast<std::size_t>(size));
    for (auto& x : b) x = static_cast<unsigned char>(rng());
    const unsigned vectors[8] = {0x10008000, 0xC1, 0xC5, 0xC9, 0xCD, 0xD1, 0xD5, 0};
    for (int w = 0; w < 8; ++w)
        for (int i = 0; i < 4; ++i)
            b[static_cast<std::size_t>(4 * w + i)] =
                static_cast<unsigned char>(vectors[w] >> (8 * i));
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Bytes plcsim received, from its log lines "plcsim <- text" where a byte
// outside the printable range is written <XX>.
long BytesReceived(const std::string& logPath) {
    std::ifstream in(logPath);
    std::string line;
    long total = 0;
    const std::string prefix = "plcsim <- ";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) != 0) continue;
        for (std::size_t i = prefix.size(); i < line.size(); ++i) {
            if (line[i] == '<' && i + 3 < line.size() && line[i + 3] == '>' &&
                std::isxdigit(static_cast<unsigned char>(line[i + 1])) &&
                std::isxdigit(static_cast<unsigned char>(line[i + 2]))) {
                i += 3;
            }
            ++total;
        }
    }
    return total;
}

// Starts plcsim paced at `baud`; returns its pid and the terminal.
pid_t StartSim(int baud, const std::string& dir, std::string& pty) {
    std::filesystem::remove(dir + "sim.out");
    const std::string cmd = kBin + "plcsim --cpu LPC1768 --start bootloader --verbose --baud " +
                            std::to_string(baud) + " --dump " + dir + "dump.bin > " + dir +
                            "sim.out 2> " + dir + "sim.log & echo $! > " + dir + "sim.pid";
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

Figure Run(const std::string& client, int baud, const std::string& dir) {
    Figure f;
    std::string pty;
    const pid_t sim = StartSim(baud, dir, pty);
    if (sim <= 0 || pty.empty()) return f;
    std::string cmd;
    if (client.rfind("flashupdate-cli", 0) == 0)
        cmd = kBin + client + " --device " + pty + " --folder " + dir +
              " --isp-command off --image fw.img --baud " + std::to_string(baud) + " > " + dir +
              "client.out 2>&1";
    else
        cmd = "lpc21isp -bin " + dir + "fw.bin " + pty + " " + std::to_string(baud) + " 12000 > " +
              dir + "client.out 2>&1";
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(cmd.c_str());
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.ok = status == 0;
    StopSim(sim);
    f.bytesSent = BytesReceived(dir + "sim.log");
    return f;
}

void Report(const char* who, const Figure& f, int baud) {
    const double floor = static_cast<double>(f.bytesSent) / (baud / 10.0);
    std::printf("  %-16s %s  sent %8ld bytes  floor %7.1f s  time %7.1f s  ratio %.2f\n", who,
                f.ok ? "ok    " : "FAILED", f.bytesSent, floor, f.seconds,
                floor > 0 ? f.seconds / floor : 0.0);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    const std::vector<Case> cases = quick ? std::vector<Case>{{64, 115200}, {16, 9600}}
                                          : std::vector<Case>{{512, 115200}, {64, 9600}};
    const std::string dir = Dir();
    const bool haveLpc21isp = std::system("command -v lpc21isp > /dev/null") == 0;
    int failures = 0;
    for (const Case& c : cases) {
        WriteFirmware(dir + "fw.bin", c.sizeKb * 1024);
        const std::string pack = kBin + "imagepack pack --binary " + dir +
                                 "fw.bin --address 0 -o " + dir + "fw.img > /dev/null";
        if (std::system(pack.c_str()) != 0) {
            std::printf("imagepack failed\n");
            return 1;
        }
        std::printf("LPC1768, %d KB image at %d baud (line rate %d bytes/s)\n", c.sizeKb, c.baud,
                    c.baud / 10);
        const Figure updater = Run("flashupdate-cli", c.baud, dir);
        Report("flashupdate-cli", updater, c.baud);
        failures += !updater.ok;
        // The cost of verify=yes: a compare after every copy.
        const Figure verified = Run("flashupdate-cli --verify", c.baud, dir);
        Report("  with --verify", verified, c.baud);
        failures += !verified.ok;
        if (updater.seconds > 0) {
            std::printf("  verify cost      %+.1f %% of the run time\n",
                        100.0 * (verified.seconds - updater.seconds) / updater.seconds);
        }
        if (haveLpc21isp) {
            const Figure peer = Run("lpc21isp", c.baud, dir);
            Report("lpc21isp", peer, c.baud);
            failures += !peer.ok;
        } else {
            std::printf("  lpc21isp         not installed\n");
        }
    }
    std::filesystem::remove_all(dir);
    return failures == 0 ? 0 : 1;
}
