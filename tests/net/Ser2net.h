#pragma once
// ser2net, the serial device server, as a test peer on the loopback: one
// connection per served terminal, each on a free TCP port of 127.0.0.1, in
// telnet with RFC 2217 or in raw TCP, run in the foreground from a YAML file
// written into the test's scratch folder.
#include <sys/types.h>

#include <string>
#include <vector>

namespace nettest {

enum class Mode { Rfc2217, Raw };

struct Served {
    std::string device;  // the terminal served
    Mode mode = Mode::Rfc2217;
    int tcpPort = 0;  // chosen by Ser2net
    // The URL a client opens it by.
    std::string Url() const;
};

class Ser2net {
  public:
    // Writes the configuration (line at `lineSettings`, e.g. "19200n81") into
    // `folder` and starts ser2net; Start waits until every port listens.
    Ser2net(const std::string& folder, std::vector<Served> served,
            const std::string& lineSettings = "19200n81");
    ~Ser2net();  // Kill
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    // Starts (again) on the same ports; false when a port did not listen
    // within a generous limit.
    bool Start();
    // The server goes away at once (SIGKILL), its connections with it.
    void Kill();
    bool Running() const { return m_pid > 0; }

    const Served& At(int i) const { return m_served[static_cast<std::size_t>(i)]; }
    std::string Log() const;  // its debug output

  private:
    std::string m_folder;
    std::vector<Served> m_served;
    pid_t m_pid = -1;
};

// True when something listens on the loopback TCP port.
bool Listening(int tcpPort);
// A TCP port of 127.0.0.1 that nothing used a moment ago.
int FreeTcpPort();

}  // namespace nettest
