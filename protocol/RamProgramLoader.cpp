#include "protocol/RamProgramLoader.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "link/UuEncode.h"
#include "protocol/IspEntry.h"

namespace {

constexpr int kLinesPerChecksum = 20;
constexpr int kBlockSends = 8;

class IspLines {
  public:
    IspLines(ILinkPort& port, int baud) : m_port(port), m_baud(baud > 0 ? baud : 9600) {}

    bool Send(const std::string& text) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
        return m_port.WriteAhead(bytes, static_cast<int>(text.size())) == 1;
    }

    // The next reply line that is one of `wanted`; echoes and other lines
    // are passed over. Empty after the time-out.
    std::string Await(const std::vector<std::string>& wanted, int timeoutMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            std::size_t end;
            while ((end = m_text.find_first_of("\r\n")) != std::string::npos) {
                const std::string line = m_text.substr(0, end);
                m_text.erase(0, end + 1);
                if (std::find(wanted.begin(), wanted.end(), line) != wanted.end()) return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || m_port.WaitInput(static_cast<int>(left.count())) <= 0) {
                return {};
            }
            char buffer[1024];
            const int n = m_port.Read(reinterpret_cast<std::uint8_t*>(buffer), sizeof buffer);
            if (n < 0) return {};
            m_text.append(buffer, static_cast<std::size_t>(n));
        }
    }

    int WireMs(std::size_t bytes) const {
        return static_cast<int>(bytes * 10 * 1000 / static_cast<std::size_t>(m_baud)) + 1000;
    }

  private:
    ILinkPort& m_port;
    int m_baud;
    std::string m_text;
};

}  // namespace

RamProgramLoad LoadAndStartRamProgram(ILinkPort& port, const FlasherImage& program, int baud,
                                      const std::function<void(const std::string&)>& trace) {
    RamProgramLoad load;
    IspLines isp(port, baud);
    const auto fail = [&load](const std::string& why) {
        load.problem = why;
        return load;
    };
    // Echo off: the replies are then the only lines that come back. The
    // unlock again: writing to RAM and go need it.
    if (!isp.Send("A 0\r\n") || isp.Await({"0"}, 2000).empty()) {
        return fail("the boot ROM did not answer A 0");
    }
    if (!isp.Send("U " + std::to_string(kIspUnlockCode) + "\r\n") ||
        isp.Await({"0"}, 2000).empty()) {
        return fail("the boot ROM refused the unlock");
    }
    const std::string write =
        "W " + std::to_string(program.loadAddress) + " " + std::to_string(program.size) + "\r\n";
    if (!isp.Send(write) || isp.Await({"0"}, 2000).empty()) {
        return fail("the boot ROM refused to write the flashing program to RAM");
    }
    const int blockBytes = kUuMaxLineBytes * kLinesPerChecksum;
    for (std::size_t pos = 0; pos < program.size; pos += static_cast<std::size_t>(blockBytes)) {
        const std::size_t count = std::min<std::size_t>(blockBytes, program.size - pos);
        std::string text;
        unsigned sum = 0;
        for (std::size_t line = 0; line < count; line += kUuMaxLineBytes) {
            const int n = static_cast<int>(std::min<std::size_t>(kUuMaxLineBytes, count - line));
            char encoded[kUuMaxLineChars + 1];
            const int chars = UuEncodeLine(program.bytes + pos + line, n, encoded);
            text.append(encoded, static_cast<std::size_t>(chars));
            text += "\r\n";
            for (int i = 0; i < n; ++i)
                sum += program.bytes[pos + line + static_cast<std::size_t>(i)];
        }
        text += std::to_string(sum) + "\r\n";
        std::string verdict;
        for (int send = 0; send < kBlockSends && verdict != "OK"; ++send) {
            if (!isp.Send(text)) return fail("the port refused the flashing program");
            verdict = isp.Await({"OK", "RESEND"}, isp.WireMs(text.size()));
            if (verdict == "RESEND" && trace) trace("flashing program: block answered RESEND");
            if (verdict.empty()) return fail("the boot ROM stopped answering the RAM write");
        }
        if (verdict != "OK") return fail("the boot ROM answered RESEND to every send");
    }
    const std::string go = "G " + std::to_string(program.loadAddress) + " T\r\n";
    if (!isp.Send(go) || isp.Await({"0"}, 2000).empty()) {
        return fail("the boot ROM did not start the flashing program");
    }
    if (trace)
        trace("flashing program: " + std::to_string(program.size) + " bytes at RAM address " +
              std::to_string(program.loadAddress) + ", started");
    load.started = true;
    return load;
}
