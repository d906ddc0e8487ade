/*
 * Runs a ser2net instance that serves pseudo-terminals on loopback TCP ports for the network
 * tests. The constructor picks a free port for each served device and writes one YAML connection
 * per device, with an RFC 2217 telnet accepter or a plain TCP one, then calls Start. Start spawns
 * ser2net with its output appended to a log file and polls the kernel's socket table until every
 * port listens. Kill sends SIGKILL, reaps the process and waits until none of the ports listens.
 * Each Served keeps its port, so a later Start serves the same URLs again. The destructor calls
 * Kill.
 */
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/ChildProcess.h"
#include "support/Scratch.h"
#include "tests/net/Ser2net.h"

namespace nettest {

std::string Served::Url() const {
    return (mode == Mode::Rfc2217 ? "rfc2217://127.0.0.1:" : "socket://127.0.0.1:") +
           std::to_string(tcpPort);
}

// Binding to port 0 makes the kernel choose an unused loopback port, which getsockname reads back.
// Returns 0 if bind or getsockname fails. The socket is closed again, and ser2net binds the port
// later.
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

// From the kernel's socket table, so that the check opens no connection
// (ser2net would open the terminal for it).
bool Listening(int tcpPort) {
    char wanted[16];
    // The kernel's tables show the local address as hex address, a colon, then four uppercase hex
    // digits of the port: port 2001 becomes ":07D1", which is compared with the last five
    // characters.
    std::snprintf(wanted, sizeof wanted, ":%04X", tcpPort);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            // State 0A is LISTEN in the kernel's table. Both the IPv4 and IPv6 tables are
            // searched, so a listener on either one counts.
            if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == wanted)
                return true;
        }
    }
    return false;
}

Ser2net::Ser2net(const std::string& folder, std::vector<Served> served,
                 const std::string& lineSettings)
    : m_folder(folder), m_served(std::move(served)) {
    std::ofstream yaml(m_folder + "ser2net.yaml");
    int n = 0;
    // Each device gets its port before its connection is written, under the anchors plc0, plc1 and
    // so on.
    for (Served& s : m_served) {
        s.tcpPort = FreeTcpPort();
        yaml << "connection: &plc" << n++ << "\n"
             << "  accepter: " << (s.mode == Mode::Rfc2217 ? "telnet(rfc2217),tcp," : "tcp,")
             << "127.0.0.1," << s.tcpPort << "\n"
             << "  connector: serialdev," << s.device << "," << lineSettings << ",local\n"
             << "  options:\n"
             << "    kickolduser: true\n";
    }
    // Closing flushes the configuration before ser2net reads it.
    yaml.close();
    Start();
}

Ser2net::~Ser2net() { Kill(); }

bool Ser2net::Start() {
    // Killing first means a second Start never leaves two instances on the same ports.
    Kill();
    const int log =
        open((m_folder + "ser2net.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    testsupport::SpawnOptions options;
    options.stdoutFd = log;
    options.stderrFd = log;
    // -d: foreground with debug output; -u: no UUCP lock files; -P: its pid
    // file in the scratch folder, not the system's.
    m_pid = testsupport::Spawn(
        {"ser2net", "-d", "-u", "-c", m_folder + "ser2net.yaml", "-P", m_folder + "ser2net.pid"},
        options);
    close(log);
    // A failed spawn returns false without waiting for any port.
    if (m_pid <= 0) return false;
    // True only once every served port is in the listening state, false if the wait times out.
    return testsupport::WaitUntil(
        [this] {
            for (const Served& s : m_served)
                if (!Listening(s.tcpPort)) return false;
            return true;
        },
        30000, 20);
}

void Ser2net::Kill() {
    // A pid of zero or less means nothing runs, so calling Kill twice, or from the destructor
    // after a failed Start, does nothing.
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    testsupport::WaitExit(m_pid, 30000);
    m_pid = -1;
    // The ports are free again once the kernel has dropped the listeners.
    testsupport::WaitUntil(
        [this] {
            for (const Served& s : m_served)
                if (Listening(s.tcpPort)) return false;
            return true;
        },
        30000, 20);
}

// The log is opened for appending on each Start, so it holds the output of every run since the
// constructor.
std::string Ser2net::Log() const { return testsupport::ReadFile(m_folder + "ser2net.log"); }

}  // namespace nettest
