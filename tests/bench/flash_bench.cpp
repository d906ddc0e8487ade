// Flash time against the line rate: plcsim paces its pseudo-terminal at the
// baud rate (baud / 10 bytes a second each way) and is flashed by
// flashupdate-cli and, in the same run on the same simulator settings, by the
// independent client lpc21isp. For each the bytes the client sent are counted
// from plcsim's traffic log, and the figure is
//   ratio = flash time / (bytes sent / (baud / 10)),
// 1.0 being a line that never idles.
//
// Cases: 512 KB LPC1768 at 115200; the same behind a USB adapter with a 16 ms
// latency timer; 64 KB at 9600; 512 KB with the flash's own erase and copy
// times (the time over the floor is set beside the simulated flash time);
// 230400 reached through bps_goto from a PLC talking at 9600 (the 20-second
// ISP pause is taken off the time); 512 KB through ser2net on the loopback
// over RFC 2217 and over raw TCP (lpc21isp, which opens local ports only,
// reaches the same simulator through socat's pseudo-terminal and ser2net's
// raw TCP in both); and the peak resident memory of the 512 KB update
// (/usr/bin/time -v). The load average is printed with every case: figures
// read worse on a busy machine. The
// 512 KB local cases also run with --large-blocks (16 KB loads, 4 KB copies),
// the network cases (4 KB by default there) with --no-large-blocks.
// The "UART" cases hand the simulator's answers on two bytes at a time as
// they come off the line (plcsim --uart-bytes 2), as a device server's UART
// does: many small TCP segments. They run at 128 KB and 512 KB, locally,
// through ser2net as the manual sets it up and with ser2net's defaults, each
// in RFC 2217 and raw TCP, and behind a 16 ms USB latency timer.
//   flash_bench [--quick] [--no-lpc21isp] [NAME]
//                                  --quick: 64 KB images, 16 KB at 9600;
//                                  --no-lpc21isp: the updater's rows only (a
//                                  quick rerun: lpc21isp behind the latency
//                                  timer takes about 10 minutes a size);
//                                  NAME: only the cases whose "SIZE KB, name"
//                                  contains it ("128 KB, UART")
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kBin = FU_BIN_DIR;

// How the client reaches the simulator's terminal.
enum class Net { None, Rfc2217, Raw };

struct Case {
    const char* name;
    int sizeKb;
    int baud;
    std::string simOptions;       // extra plcsim options
    bool viaPlc = false;          // start at 9600 in the PLC firmware, bps_goto to `baud`
    bool verifyCost = false;      // also run with --verify and print its cost
    Net net = Net::None;          // through ser2net on the loopback
    bool largeBlocks = false;     // also run with the other block layout (4 KB or 1 KB copies)
    bool serverDefaults = false;  // ser2net with its default buffers and character delay
};

struct Figure {
    double seconds = 0;
    long bytesSent = 0;
    bool ok = false;
    long peakRssKb = 0;    // flashupdate-cli only
    long flashBusyMs = 0;  // with --flash-timing
};

constexpr double kIspPauseSeconds = 20.0;

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    in >> one >> five >> fifteen;
    char text[64];
    std::snprintf(text, sizeof text, "load %.2f %.2f %.2f", one, five, fifteen);
    return text;
}

// A number that follows `key` in a file, or 0.
long NumberAfter(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto at = line.find(key);
        if (at != std::string::npos) return std::atol(line.c_str() + at + key.size());
    }
    return 0;
}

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

// Starts plcsim paced at `baud`; returns its pid and the terminal. The part
// echoes a CR LF as CR LF for both clients: lpc21isp waits for the LF of each
// data line's echo and, on an LPC17xx's CR-only echo, waits out a read
// time-out per line instead (the updater reads either at the same speed).
pid_t StartSim(const Case& c, bool plc, const std::string& dir, std::string& pty) {
    std::filesystem::remove(dir + "sim.out");
    const std::string cmd = kBin + "plcsim --cpu LPC1768 --echo-line-end crlf --start " +
                            (plc ? "firmware" : "bootloader") + " --verbose --baud " +
                            std::to_string(c.baud) + " " + c.simOptions + " --dump " + dir +
                            "dump.bin > " + dir + "sim.out 2> " + dir + "sim.log & echo $! > " +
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

int FreeTcpPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// From the kernel's socket table: a test connection would open the terminal.
bool Listening(int tcpPort) {
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, ":%04X", tcpPort);
    std::ifstream in("/proc/net/tcp");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == wanted)
            return true;
    }
    return false;
}

// Starts a background command and returns its pid (written by the shell).
pid_t StartBackground(const std::string& command, const std::string& pidFile) {
    std::filesystem::remove(pidFile);
    if (std::system((command + " & echo $! > " + pidFile).c_str()) != 0) return -1;
    pid_t pid = -1;
    std::ifstream(pidFile) >> pid;
    return pid;
}

// ser2net serving the terminal on 127.0.0.1:port, in telnet with RFC 2217 or
// in raw TCP, its line at `baud` 8N1, set up as the manual advises for
// updates: buffers of 4096 bytes each way (the default 64 bytes hand a burst
// of echoes on in many small pieces) and no character delay (by default
// ser2net holds each answer a few milliseconds in case more follows); waits
// until it listens.
// With `defaults` ser2net keeps its own settings for both.
pid_t StartSer2net(const std::string& dir, const std::string& pty, int port, bool telnet, int baud,
                   bool defaults) {
    std::ofstream yaml(dir + "ser2net.yaml");
    yaml << "connection: &bench\n  accepter: " << (telnet ? "telnet(rfc2217),tcp," : "tcp,")
         << "127.0.0.1," << port << "\n  connector: serialdev," << pty << "," << baud
         << "n81,local\n";
    if (!defaults)
        yaml << "  options:\n    dev-to-net-bufsize: 4096\n    net-to-dev-bufsize: 4096\n"
             << "    chardelay: false\n";
    yaml.close();
    const pid_t pid = StartBackground("ser2net -n -u -c " + dir + "ser2net.yaml -P " + dir +
                                          "ser2net.pid.own > " + dir + "ser2net.log 2>&1",
                                      dir + "ser2net.pid");
    for (int i = 0; i < 500 && pid > 0 && !Listening(port); ++i) usleep(20000);
    return pid;
}

// socat's pseudo-terminal dir/vcom bridged to the raw TCP port, for lpc21isp.
pid_t StartBridge(const std::string& dir, int port) {
    std::filesystem::remove(dir + "vcom");
    const pid_t pid = StartBackground("socat pty,link=" + dir + "vcom,raw,echo=0 tcp:127.0.0.1:" +
                                          std::to_string(port) + " 2> " + dir + "socat.log",
                                      dir + "socat.pid");
    for (int i = 0; i < 500 && pid > 0 && !std::filesystem::exists(dir + "vcom"); ++i)
        usleep(20000);
    return pid;
}

Figure Run(const std::string& client, const Case& c, const std::string& dir) {
    Figure f;
    std::string pty;
    const bool updater = client.rfind("flashupdate-cli", 0) == 0;
    const bool plc = c.viaPlc && updater;
    const pid_t sim = StartSim(c, plc, dir, pty);
    if (sim <= 0 || pty.empty()) return f;
    // Through ser2net: the updater opens the URL; lpc21isp opens socat's
    // terminal, bridged to ser2net in raw TCP.
    std::string device = pty;
    pid_t server = -1;
    pid_t bridge = -1;
    if (c.net != Net::None) {
        const bool telnet = c.net == Net::Rfc2217 && updater;
        const int port = FreeTcpPort();
        server = StartSer2net(dir, pty, port, telnet, c.baud, c.serverDefaults);
        if (updater) {
            device =
                (telnet ? "rfc2217://127.0.0.1:" : "socket://127.0.0.1:") + std::to_string(port);
        } else {
            bridge = StartBridge(dir, port);
            device = dir + "vcom";
        }
    }
    std::ofstream(dir + "system_config.ini") << "[config]\r\nbps=" << (plc ? 9600 : c.baud)
                                             << "\r\nbps_goto=" << (plc ? c.baud : 0) << "\r\n";
    std::string cmd;
    if (updater)
        cmd = "/usr/bin/time -v -o " + dir + "time.txt " + kBin + client + " --device " + device +
              " --folder " + dir + " --image fw.img" +
              (plc ? std::string(" --isp-command on")
                   : " --isp-command off --baud " + std::to_string(c.baud)) +
              " > " + dir + "client.out 2>&1";
    else
        cmd = "lpc21isp -bin " + dir + "fw.bin " + device + " " + std::to_string(c.baud) +
              " 12000 > " + dir + "client.out 2>&1";
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(cmd.c_str());
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.ok = status == 0;
    if (!f.ok) {
        // Kept for a look afterwards: the scratch folder goes at the end.
        static int failed = 0;
        const std::string kept = kBin + "../bench-failed-" + std::to_string(++failed) + "/";
        std::filesystem::create_directories(kept);
        for (const char* file : {"client.out", "sim.log", "ser2net.log", "socat.log"})
            if (std::filesystem::exists(dir + file))
                std::filesystem::copy_file(dir + file, kept + file,
                                           std::filesystem::copy_options::overwrite_existing);
        std::printf("  (the failed run's output is kept in %s)\n", kept.c_str());
    }
    StopSim(bridge);
    StopSim(server);
    StopSim(sim);
    f.bytesSent = BytesReceived(dir + "sim.log");
    if (plc) {
        // Only what went at the final speed counts: the PLC frames at 9600
        // are a few dozen bytes, the ISP pause is a fixed wait.
        f.seconds -= kIspPauseSeconds;
    }
    if (updater) {
        f.peakRssKb = NumberAfter(dir + "time.txt", "Maximum resident set size (kbytes): ");
        std::filesystem::remove(dir + "time.txt");
    }
    f.flashBusyMs = NumberAfter(dir + "sim.out", "flash busy: ");
    return f;
}

void Report(const char* who, const Figure& f, int baud) {
    const double floor = static_cast<double>(f.bytesSent) / (baud / 10.0);
    std::printf("  %-16s %s  sent %8ld bytes  floor %7.1f s  time %7.1f s  ratio %.3f", who,
                f.ok ? "ok    " : "FAILED", f.bytesSent, floor, f.seconds,
                floor > 0 ? f.seconds / floor : 0.0);
    if (f.flashBusyMs > 0)
        std::printf("  over floor %.1f s, flash busy %.1f s", f.seconds - floor,
                    f.flashBusyMs / 1000.0);
    if (f.peakRssKb > 0) std::printf("  peak RSS %.1f MB", f.peakRssKb / 1024.0);
    std::printf("  (%s)\n", LoadAverage().c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false;
    bool withPeer = true;
    // Any other argument picks the cases whose name contains it.
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick")
            quick = true;
        else if (arg == "--no-lpc21isp")
            withPeer = false;
        else
            only = arg;
    }
    const int big = quick ? 64 : 512;
    std::vector<Case> cases = {
        {"no adapter latency", big, 115200, "", false, true, Net::None, true},
        {"USB adapter, 16 ms latency timer", big, 115200, "--usb-latency 16", false, false,
         Net::None, true},
        {"at 9600", quick ? 16 : 64, 9600, "", false, true},
        {"flash erase and copy timing", big, 115200, "--flash-timing", false, false},
        {"230400 via bps_goto from a PLC at 9600", big, 230400, "", true, false},
        {"through ser2net, RFC 2217", big, 115200, "", false, false, Net::Rfc2217, true},
        {"through ser2net, raw TCP", big, 115200, "", false, false, Net::Raw, true},
    };
    // Answers handed on a few bytes at a time, as from a device server's UART.
    const std::string uart = "--uart-bytes 2";
    for (int size : {quick ? 32 : 128, big}) {
        const std::vector<Case> uartCases = {
            {"UART, local", size, 115200, uart, false, false, Net::None, true},
            {"UART, ser2net as the manual says, RFC 2217", size, 115200, uart, false, false,
             Net::Rfc2217, true},
            {"UART, ser2net as the manual says, raw TCP", size, 115200, uart, false, false,
             Net::Raw, true},
            {"UART, ser2net defaults, RFC 2217", size, 115200, uart, false, false, Net::Rfc2217,
             false, true},
            {"UART, ser2net defaults, raw TCP", size, 115200, uart, false, false, Net::Raw, false,
             true},
            {"UART, USB adapter, 16 ms latency timer", size, 115200, uart + " --usb-latency 16",
             false, false, Net::None, true},
        };
        cases.insert(cases.end(), uartCases.begin(), uartCases.end());
    }
    const std::string dir = Dir();
    const bool haveLpc21isp = withPeer && std::system("command -v lpc21isp > /dev/null") == 0;
    int failures = 0;
    for (const Case& c : cases) {
        const std::string label = std::to_string(c.sizeKb) + " KB, " + c.name;
        if (!only.empty() && label.find(only) == std::string::npos) continue;
        WriteFirmware(dir + "fw.bin", c.sizeKb * 1024);
        const std::string pack = kBin + "imagepack pack --binary " + dir +
                                 "fw.bin --address 0 -o " + dir + "fw.img > /dev/null";
        if (std::system(pack.c_str()) != 0) {
            std::printf("imagepack failed\n");
            return 1;
        }
        std::printf("LPC1768, %d KB image at %d baud, %s (line rate %d bytes/s)\n", c.sizeKb,
                    c.baud, c.name, c.baud / 10);
        const Figure updater = Run("flashupdate-cli", c, dir);
        Report("flashupdate-cli", updater, c.baud);
        failures += !updater.ok;
        if (c.verifyCost) {
            // The cost of verify=yes: a compare after every copy.
            const Figure verified = Run("flashupdate-cli --verify", c, dir);
            Report("  with --verify", verified, c.baud);
            failures += !verified.ok;
            if (updater.seconds > 0) {
                std::printf("  verify cost      %+.1f %% of the run time\n",
                            100.0 * (verified.seconds - updater.seconds) / updater.seconds);
            }
        }
        if (c.largeBlocks) {
            // A network port uses the 4 KB layout by default, a local one 1 KB.
            const char* other = c.net != Net::None ? "--no-large-blocks" : "--large-blocks";
            const Figure large = Run(std::string("flashupdate-cli ") + other, c, dir);
            Report((std::string("  ") + other).c_str(), large, c.baud);
            failures += !large.ok;
        }
        if (haveLpc21isp) {
            const Figure peer = Run("lpc21isp", c, dir);
            Report(c.viaPlc             ? "lpc21isp (boot)"
                   : c.net != Net::None ? "lpc21isp (socat)"
                                        : "lpc21isp",
                   peer, c.baud);
            failures += !peer.ok;
        } else {
            std::printf("  lpc21isp         %s\n", withPeer ? "not installed" : "left out");
        }
    }
    std::filesystem::remove_all(dir);
    return failures == 0 ? 0 : 1;
}
