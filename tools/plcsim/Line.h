#pragma once
// The simulator's end of the serial line (the pseudo-terminal master), with
// the line faults: replies split into pieces, pacing at a line rate, and an
// adapter latency at each change of direction.
#include <cstdint>
#include <random>
#include <string>

#include "Options.h"

namespace plcsim {

class Line {
  public:
    Line(int fd, const Options& options, std::mt19937& rng);

    // Sends one reply (or echo) as the faults shape it.
    void Send(const std::string& bytes);
    // Waits up to timeoutMs for input and reads what is there; the input is
    // paced as it would arrive at the line rate. Bytes read, 0 none, -1 error.
    int Receive(std::uint8_t* buffer, int size, int timeoutMs);
    // Reads what is there without waiting for it to arrive: *firstArrivalNs
    // is when the first byte is in (monotonic clock), the rest follow at
    // the line rate. Bytes read, 0 none, -1 error.
    int ReceiveNow(std::uint8_t* buffer, int size, long long* firstArrivalNs);
    // The rate the host set on its end of the terminal (0: none known).
    int HostBaud() const;
    // The B command: the line rate used for pacing from now on.
    void SetBaud(int baud);
    // The USB adapter model: nanoseconds until the bytes it holds are due
    // (-1: it holds none), and handing them on once they are due.
    long long NsUntilFlush() const;
    void FlushDue();
    // A device gone mad (--babble-after): it answers nothing and sends random
    // bytes, line ends among them, without end.
    bool Babbling() const {
        return m_options.babbleAfter > 0 && m_bytesSent >= m_options.babbleAfter;
    }
    void Babble();
    int fd() const { return m_fd; }

  private:
    void WritePiece(const char* data, std::size_t len);
    // The bytes as a noisy line delivers them: flipped bytes, stray bytes,
    // nothing at all once the cable is pulled.
    std::string Shape(const std::string& bytes);
    long long ByteTimeNs() const;
    void Log(const char* direction, const std::uint8_t* data, std::size_t len) const;

    int m_fd;
    const Options& m_options;
    std::mt19937& m_rng;
    int m_baud;
    bool m_lastWasOutput = false;
    long long m_outFreeNs = 0;  // when each direction of the line is free again
    long long m_inFreeNs = 0;
    long long m_inStartNs = 0;  // when the last input began to arrive
    long m_bytesSent = 0;
    // Bytes held by the USB adapter model and when its timer hands them on.
    std::string m_held;
    long long m_heldDueNs = 0;
    void ToHost(const char* data, std::size_t len, long long firstArrivalNs);
    void WriteNow(const char* data, std::size_t len);
    bool m_cablePulled = false;
};

void SleepMs(int ms);

}  // namespace plcsim
