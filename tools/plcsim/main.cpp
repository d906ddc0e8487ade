// plcsim: a PLC with an NXP LPC CPU on a pseudo-terminal, for tests and
// demonstrations of the updater (and of any other ISP client).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Bootloader.h"
#include "Cpu.h"
#include "Firmware.h"
#include "Flash.h"
#include "Line.h"
#include "OldFirmware.h"
#include "Options.h"
#include "RamCode.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_cycleToFirmware = 0;
volatile std::sig_atomic_t g_cycleToBootloader = 0;

void OnSignal(int sig) {
    if (sig == SIGUSR1) {
        g_cycleToFirmware = 1;
    } else if (sig == SIGUSR2) {
        g_cycleToBootloader = 1;
    } else {
        g_stop = 1;
    }
}

bool MakeRaw(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return false;
    cfmakeraw(&tio);
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

bool MakeFolders(const std::string& path) {
    std::string partial;
    for (std::size_t pos = 0; pos != std::string::npos;) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (!partial.empty() && mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

using plcsim::Mode;

// The CPU of --cpu with what the options say it answers instead.
plcsim::Cpu CpuFor(const plcsim::Options& options) {
    plcsim::Cpu cpu = plcsim::MakeCpu(options.cpu);
    if (options.partId >= 0) cpu.partId = static_cast<std::uint32_t>(options.partId);
    if (options.bootMajor >= 0) {
        cpu.bootMajor = static_cast<std::uint8_t>(options.bootMajor);
        cpu.bootMinor = static_cast<std::uint8_t>(options.bootMinor);
    }
    return cpu;
}

class Simulator : private plcsim::RamCode::Host {
  public:
    Simulator(const plcsim::Options& options, int master, const sigset_t& waitMask)
        : m_options(options),
          m_cpu(CpuFor(options)),
          m_rng(options.seed),
          m_line(master, options, m_rng),
          m_firmware(options, m_rng),
          m_flash(options, m_cpu),
          m_bootloader(options, m_cpu, m_line, m_flash),
          m_waitMask(waitMask) {
        m_firmware.SetFlash(&m_flash.Bytes());
    }

    const plcsim::Cpu& cpu() const { return m_cpu; }
    plcsim::Flash& flash() { return m_flash; }

    // The first power-on, once the flash holds what it starts with.
    void PowerOn() { Start(m_options.start, m_options.synchronized); }

    void PowerCycle(Mode to) {
        if (m_options.verbose) {
            std::fprintf(stderr, "plcsim: power cycle into the %s\n",
                         to == Mode::Firmware ? "firmware" : "bootloader");
        }
        Start(to, false);
    }

    // One pass: waits for input or a signal, handles it. False to stop.
    bool Step(bool watchStdin) {
        m_watchStdin = watchStdin;
        if (m_ramCode && !m_ramCode->Halted()) return RunRamCode();
        const sigset_t& waitMask = m_waitMask;
        pollfd fds[2] = {{m_line.fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        // Bytes a USB adapter holds are handed on when its timer runs out.
        // A babbling device sends its next chunk a millisecond later.
        const long long due = m_line.Babbling() ? 1000000LL : m_line.NsUntilFlush();
        const timespec timer{static_cast<time_t>(due / 1000000000LL),
                             static_cast<long>(due % 1000000000LL)};
        const int r = ppoll(fds, watchStdin ? 2 : 1, due >= 0 ? &timer : nullptr, &waitMask);
        const bool interrupted = r < 0 && errno == EINTR;
        // ppoll leaves a signal pending when input was ready too: take it
        // now, so that a power cycle signalled before bytes were sent acts
        // before them.
        sigset_t blocked;
        sigprocmask(SIG_SETMASK, &waitMask, &blocked);
        sigprocmask(SIG_SETMASK, &blocked, nullptr);
        m_line.FlushDue();
        if (m_line.Babbling()) m_line.Babble();
        if (!TakeSignals()) return false;
        if (r <= 0) return r == 0 || interrupted;
        if (watchStdin && (fds[1].revents & (POLLIN | POLLHUP)) != 0) {
            char discard[256];
            if (read(STDIN_FILENO, discard, sizeof discard) <= 0) return false;
        }
        if ((fds[0].revents & POLLIN) != 0) Input();
        return true;
    }

  private:
    // The code started in RAM runs until a signal or the end of input stops
    // it, a power cut ends it, or it halts.
    bool RunRamCode() {
        m_ramCode->Run();
        if (m_flash.TakePowerCut(&m_cutDuring)) {
            m_ramCode.reset();
            PowerCut();
            return true;
        }
        if (m_ramCode->ResetRequested()) {
            std::fprintf(stderr, "plcsim: reset asked for by the code in RAM\n");
            PowerCycle(Mode::Firmware);
            return true;
        }
        // A signal that stopped the CPU is still pending: let its handler run.
        const timespec now{0, 0};
        ppoll(nullptr, 0, &now, &m_waitMask);
        return TakeSignals() && !m_stdinEnded;
    }

    // The signals' work; false to stop.
    bool TakeSignals() {
        if (g_stop != 0) return false;
        if (g_cycleToFirmware != 0) {
            g_cycleToFirmware = 0;
            PowerCycle(Mode::Firmware);
        }
        if (g_cycleToBootloader != 0) {
            g_cycleToBootloader = 0;
            PowerCycle(Mode::Bootloader);
        }
        return true;
    }

    // RamCode::Host: the CPU waits for its UART.
    bool Wait(long long untilNs) override {
        pollfd fds[2] = {{m_line.fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        long long left = untilNs - plcsim::MonotonicNs();
        const long long held = m_line.NsUntilFlush();
        if (held >= 0 && held < left) left = held;
        if (left < 0) left = 0;
        const timespec timer{static_cast<time_t>(left / 1000000000LL),
                             static_cast<long>(left % 1000000000LL)};
        const int r = ppoll(fds, m_watchStdin ? 2 : 1, &timer, &m_waitMask);
        sigset_t blocked;
        sigprocmask(SIG_SETMASK, &m_waitMask, &blocked);
        sigprocmask(SIG_SETMASK, &blocked, nullptr);
        m_line.FlushDue();
        if (g_stop != 0 || g_cycleToFirmware != 0 || g_cycleToBootloader != 0) return false;
        if (r <= 0) return true;
        if (m_watchStdin && (fds[1].revents & (POLLIN | POLLHUP)) != 0) {
            char discard[256];
            if (read(STDIN_FILENO, discard, sizeof discard) <= 0) {
                m_stdinEnded = true;
                return false;
            }
        }
        if ((fds[0].revents & POLLIN) != 0) {
            std::uint8_t buffer[4096];
            long long firstNs = 0;
            const int n = m_line.ReceiveNow(buffer, sizeof buffer, &firstNs);
            if (n > 0) m_ramCode->uart().Arrive(buffer, n, firstNs, HostBaud());
        }
        return true;
    }
    int HostBaud() const override { return m_line.HostBaud(); }

    void StartRamCode() {
        plcsim::RamCode::Host& host = *this;
        m_ramCode = std::make_unique<plcsim::RamCode>(m_options, m_cpu, m_flash, m_line, host);
        int baud = m_line.HostBaud();
        if (baud <= 0) baud = m_options.baud > 0 ? m_options.baud : 115200;
        m_ramCode->Start(m_bootloader.GoAddress(), m_bootloader.GoThumb(), baud);
    }

    // A power-up or reset. Towards the firmware the boot ROM decides: it
    // starts user code only when the vector checksum is valid.
    void Start(Mode to, bool synchronized) {
        m_ramCode.reset();
        m_firmware.Reset();
        m_bootloader.Reset(synchronized);
        if (to == Mode::Firmware) {
            const bool valid = m_flash.VectorChecksumValid();
            std::fprintf(stderr, "plcsim: power-up: %s\n",
                         valid ? "vector checksum valid, starting the firmware"
                               : "vector checksum invalid, staying in the bootloader");
            if (!valid) to = Mode::Bootloader;
        }
        m_mode = to;
    }

    void Input() {
        std::uint8_t buffer[4096];
        int n = m_line.Receive(buffer, sizeof buffer, 0);
        if (n <= 0) return;
        if (m_ramCode) return;  // the CPU halted: nothing listens any more
        // A command line that ends in CR may be followed by an LF that is
        // already queued: take it too, so that the echo of the whole line end
        // precedes the reply. No waiting for it: clients that end commands
        // with CR alone would pay for the wait on every command.
        if (m_mode == Mode::Bootloader && buffer[n - 1] == '\r' &&
            n < static_cast<int>(sizeof buffer)) {
            const int more = m_line.Receive(buffer + n, 1, 0);
            if (more > 0) n += more;
        }
        std::string out;
        if (m_mode == Mode::Firmware) {
            const plcsim::Firmware::Event event = m_firmware.Feed(buffer, n, &out);
            m_line.Send(out);
            if (event == plcsim::Firmware::Event::EnterIsp) EnterIsp();
            if (event == plcsim::Firmware::Event::PowerCycle) PowerCycle(m_options.powerCycleTo);
        } else {
            m_bootloader.Feed(buffer, n, &out);
            if (m_flash.TakePowerCut(&m_cutDuring)) {
                m_line.Send(out);  // the echo went out before the command ran
                PowerCut();
                return;
            }
            m_line.Send(out);
            if (m_bootloader.Running() && m_flash.InRam(m_bootloader.GoAddress(), 4)) {
                StartRamCode();
            } else if (m_bootloader.Running()) {
                // Go: the code in the flash runs, and that is the firmware.
                std::fprintf(stderr, "plcsim: go: the firmware runs\n");
                m_firmware.Reset();
                m_mode = Mode::Firmware;
            }
        }
    }

    // The firmware hands over to the bootloader; some field firmware erases
    // the whole flash first.
    void EnterIsp() {
        if (m_options.ispEntryErase) {
            std::vector<std::uint8_t>& flash = m_flash.Bytes();
            std::fill(flash.begin(), flash.end(), 0xFF);
            std::fprintf(stderr, "plcsim: ISP entry: the firmware erased the whole flash\n");
        }
        PowerCycle(Mode::Bootloader);
    }

    // The power goes in the middle of a flash write and comes back after a
    // while; what was received meanwhile is lost. Then the chip powers up
    // into its code, if the boot ROM accepts it.
    void PowerCut() {
        std::fprintf(stderr, "plcsim: power cut during %s\n", m_cutDuring.c_str());
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(m_options.powerOffMs);
        std::uint8_t discard[4096];
        while (std::chrono::steady_clock::now() < until) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            m_line.Receive(discard, sizeof discard, static_cast<int>(left.count()) + 1);
        }
        PowerCycle(Mode::Firmware);
    }

    const plcsim::Options& m_options;
    plcsim::Cpu m_cpu;
    std::mt19937 m_rng;
    plcsim::Line m_line;
    plcsim::Firmware m_firmware;
    plcsim::Flash m_flash;
    plcsim::Bootloader m_bootloader;
    std::unique_ptr<plcsim::RamCode> m_ramCode;
    const sigset_t& m_waitMask;
    bool m_watchStdin = false;
    bool m_stdinEnded = false;
    std::string m_cutDuring;  // which flash command the last power cut met
    Mode m_mode = Mode::Bootloader;
};

// What the flash holds at the first power-on: the file of --load at address
// 0, an erased flash with --blank, else the old firmware.
bool FillFlash(const plcsim::Options& options, const plcsim::Cpu& cpu,
               std::vector<std::uint8_t>* flash) {
    std::fill(flash->begin(), flash->end(), 0xFF);
    if (options.loadFile.empty()) {
        if (!options.blankFlash) plcsim::WriteOldFirmware(cpu, flash);
        return true;
    }
    std::ifstream in(options.loadFile, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "plcsim: cannot read %s\n", options.loadFile.c_str());
        return false;
    }
    in.read(reinterpret_cast<char*>(flash->data()), static_cast<std::streamsize>(flash->size()));
    return true;
}

// The signals are blocked except while the simulator waits (*waitMask).
void CatchSignals(sigset_t* waitMask) {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int sig : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2}) sigaddset(&blocked, sig);
    sigprocmask(SIG_BLOCK, &blocked, waitMask);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2}) sigaction(sig, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

}  // namespace

int main(int argc, char** argv) {
    plcsim::Options options;
    int exitCode = 0;
    if (!plcsim::ParseOptions(argc, argv, &options, &exitCode)) return exitCode;
    // A PLC has a CPU of its own: its answers keep their pace however busy
    // the machine running the updater is. Where allowed (root), plcsim asks
    // for a larger share of the CPU than the updater and the tests beside it,
    // so a loaded test machine slows the updater, not the device it talks to.
    setpriority(PRIO_PROCESS, 0, -10);

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("plcsim: pseudo-terminal");
        return 1;
    }
    const char* slaveName = ptsname(master);
    if (slaveName == nullptr) {
        std::perror("plcsim: ptsname");
        return 1;
    }
    const std::string slavePath = slaveName;
    // Holding the slave open keeps the master usable while no client has the
    // port open; raw mode stops the line discipline from echoing on its own.
    const int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY);
    if (slave < 0 || !MakeRaw(slave)) {
        std::perror("plcsim: slave");
        return 1;
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    sigset_t waitMask;
    CatchSignals(&waitMask);

    Simulator simulator(options, master, waitMask);
    if (!FillFlash(options, simulator.cpu(), &simulator.flash().Bytes())) return 1;

    std::string linkPath;
    if (options.comPort != 0) {
        const std::string folder = options.portsDir + "/ports";
        linkPath = folder + "/com" + std::to_string(options.comPort);
        unlink(linkPath.c_str());
        if (!MakeFolders(folder) || symlink(slavePath.c_str(), linkPath.c_str()) != 0) {
            std::fprintf(stderr, "plcsim: cannot create %s: %s\n", linkPath.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }

    std::printf("%s\n", slavePath.c_str());
    std::fflush(stdout);
    // After the path: whoever reads stdout and stderr as one stream finds
    // the path on the first line.
    simulator.PowerOn();

    while (simulator.Step(options.exitOnStdinEof)) {
    }

    plcsim::Flash& flash = simulator.flash();
    if (!options.dumpFile.empty()) {
        std::ofstream out(options.dumpFile, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(flash.Bytes().data()),
                  static_cast<std::streamsize>(flash.Bytes().size()));
        if (!out) std::fprintf(stderr, "plcsim: cannot write %s\n", options.dumpFile.c_str());
    }
    std::printf("vector checksum: %s\n", flash.VectorChecksumValid() ? "valid" : "invalid");
    if (options.flashTiming) std::printf("flash busy: %ld ms\n", flash.BusyMs());
    std::fflush(stdout);
    // The link goes only while it still leads to this terminal: a simulator
    // started meanwhile on the same COM number keeps its own.
    if (!linkPath.empty()) {
        std::error_code error;
        if (std::filesystem::read_symlink(linkPath, error).string() == slavePath)
            unlink(linkPath.c_str());
    }
    close(slave);
    close(master);
    return 0;
}
