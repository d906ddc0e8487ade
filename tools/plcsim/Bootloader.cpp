#include "Bootloader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "Line.h"
#include "Uu.h"

namespace plcsim {

namespace {

constexpr std::uint32_t kCrpWordAddress = 0x2FC;
// CRP1, CRP2 and CRP3: each blocks compare and read through ISP.
constexpr std::uint32_t kReadProtecting[] = {0x12345678u, 0x87654321u, 0x43218765u};

constexpr char ESC = 0x1B;
constexpr int kLinesPerChecksum = 20;
constexpr int kBytesPerLine = 45;
constexpr std::size_t kMaxLine = 512;

std::string Code(int code) { return std::to_string(code) + "\r\n"; }

// Decimal arguments; false when one is not a plain unsigned number.
bool ParseArgs(const std::vector<std::string>& words, std::size_t from,
               std::vector<long long>* out) {
    for (std::size_t i = from; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w.empty() || w.size() > 10 || w.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        out->push_back(std::strtoll(w.c_str(), nullptr, 10));
    }
    return true;
}

}  // namespace

Bootloader::Bootloader(const Options& options, const Cpu& cpu, Line& line, Flash& flash)
    : m_options(options), m_cpu(cpu), m_line(line), m_flash(flash), m_rng(options.seed + 1) {
    Reset(options.synchronized);
}

void Bootloader::Reset(bool synchronized) {
    m_flash.Reset();
    m_stage = synchronized ? Stage::Command : Stage::WaitQuestion;
    m_echo = true;
    m_locked = true;
    m_lineText.clear();
    m_lastWasCr = false;
    m_failNextCommand = false;
    m_wPending.clear();
    m_wExpectSum = false;
    const std::uint32_t crp = LittleWord(&m_flash.Bytes()[kCrpWordAddress]);
    m_readProtected = std::find(std::begin(kReadProtecting), std::end(kReadProtecting), crp) !=
                      std::end(kReadProtecting);
}

void Bootloader::Feed(const std::uint8_t* data, int len, std::string* out) {
    for (int i = 0; i < len; ++i) {
        const char c = static_cast<char>(data[i]);
        switch (m_stage) {
            case Stage::Running:
                return;
            case Stage::WaitQuestion:
                // Autobaud: only "?" is recognised, nothing is echoed.
                if (c == '?') {
                    *out += "Synchronized\r\n";
                    m_stage = Stage::WaitSynchronized;
                    m_lineText.clear();
                }
                continue;
            default:
                break;
        }
        if (m_stage == Stage::WaitSynchronized && m_lineText.empty() && (c == '\r' || c == '\n')) {
            continue;  // the line end after the autobaud "?" is lost in the measurement
        }
        if (c == ESC && m_stage == Stage::Command) {
            m_lineText.clear();  // discards the partly received command
            m_lastWasCr = false;
            continue;
        }
        if (c == '\n' && m_lastWasCr) {
            m_lastWasCr = false;  // the LF of a CR LF: the line was already taken
            EchoLfOfCrLf(out);
            continue;
        }
        EchoByte(c, out);
        m_lastWasCr = c == '\r';
        if (c == '\r' || c == '\n') {
            // The LF of a CR LF that came in the same read is echoed before
            // the reply.
            if (c == '\r' && i + 1 < len && data[i + 1] == '\n') {
                EchoLfOfCrLf(out);
                ++i;
                m_lastWasCr = false;
            }
            const std::string line = m_lineText;
            m_lineText.clear();
            OnLine(line, out);
            if (m_stage == Stage::Running) return;
            continue;
        }
        if (m_lineText.size() < kMaxLine) m_lineText += c;
    }
}

void Bootloader::EchoByte(char c, std::string* out) {
    if (!m_echo) return;
    const bool lineEnd = c == '\r' || c == '\n';
    if (m_options.echoDropEvery > 0 && !lineEnd && ++m_echoCount % m_options.echoDropEvery == 0) {
        return;  // a boot ROM that loses the odd echo byte
    }
    *out += c;
}

void Bootloader::EchoLfOfCrLf(std::string* out) {
    if (!m_echo) return;
    EchoLineEnd style = m_options.echoLineEnd;
    if (style == EchoLineEnd::CpuDefault) {
        style = m_cpu.echoesLfOfCrLf ? EchoLineEnd::CrLf : EchoLineEnd::Cr;
    }
    if (style == EchoLineEnd::CrLf) *out += '\n';
    if (style == EchoLineEnd::CrLfLf) *out += "\n\n";
}

void Bootloader::OnLine(const std::string& line, std::string* out) {
    switch (m_stage) {
        case Stage::WaitSynchronized:
            if (line == "Synchronized") {
                *out += m_options.syncOkCrOnly ? "OK\r" : "OK\r\n";
                m_stage = Stage::WaitCrystal;
            } else {
                m_stage = Stage::WaitQuestion;  // back to autobaud
            }
            return;
        case Stage::WaitCrystal:
            if (line.empty()) return;
            if (line.size() <= 10 && line.find_first_not_of("0123456789") == std::string::npos) {
                *out += "OK\r\n";
                m_stage = Stage::Command;
            }
            return;
        case Stage::Command:
            if (!line.empty()) Execute(line, out);
            return;
        case Stage::WriteData:
            OnDataLine(line, out);
            return;
        case Stage::ReadData:
            if (!line.empty()) OnReadAck(line, out);
            return;
        default:
            return;
    }
}

void Bootloader::OnDataLine(const std::string& line, std::string* out) {
    if (line.empty()) return;
    if (!m_wExpectSum) {
        std::vector<std::uint8_t> bytes = UuDecodeLine(line);
        const std::size_t room = m_wRemaining - m_wPending.size();
        if (bytes.size() > room) bytes.resize(room);
        m_wPending.insert(m_wPending.end(), bytes.begin(), bytes.end());
        ++m_wLines;
        if (m_wLines == kLinesPerChecksum || m_wPending.size() >= m_wRemaining) m_wExpectSum = true;
        return;
    }
    ++m_checksumsSeen;
    std::uint32_t sum = 0;
    for (std::uint8_t b : m_wPending) sum += b;
    bool ok = line.size() <= 10 && line.find_first_not_of("0123456789") == std::string::npos &&
              std::strtoull(line.c_str(), nullptr, 10) == sum;
    // A data line corrupted on the way: the sum no longer matches.
    if ((m_options.resendAt > 0 && m_checksumsSeen == m_options.resendAt) ||
        (m_options.resendEvery > 0 && m_checksumsSeen % m_options.resendEvery == 0) ||
        (m_options.resendChance > 0 &&
         std::uniform_int_distribution<int>(1, 100)(m_rng) <= m_options.resendChance)) {
        ok = false;
    }
    if (ok) {
        std::uint8_t* target =
            m_flash.Map(m_wAddress, static_cast<std::uint32_t>(m_wPending.size()));
        if (target != nullptr && !m_wPending.empty()) {
            std::memcpy(target, m_wPending.data(), m_wPending.size());
        }
        m_wAddress += static_cast<std::uint32_t>(m_wPending.size());
        m_wRemaining -= static_cast<std::uint32_t>(m_wPending.size());
        *out += "OK\r\n";
    } else {
        *out += "RESEND\r\n";
    }
    m_wPending.clear();
    m_wLines = 0;
    m_wExpectSum = false;
    if (m_wRemaining == 0) m_stage = Stage::Command;
}

void Bootloader::SendReadBlock(std::string* out) {
    const std::uint8_t* src = m_flash.Map(m_rAddress, m_rRemaining);
    m_rBlock = 0;
    std::uint32_t sum = 0;
    for (int n = 0; n < kLinesPerChecksum && m_rBlock < m_rRemaining; ++n) {
        const int count =
            static_cast<int>(std::min<std::uint32_t>(kBytesPerLine, m_rRemaining - m_rBlock));
        *out += UuEncodeLine(src + m_rBlock, count) + "\r\n";
        for (int k = 0; k < count; ++k) sum += src[m_rBlock + k];
        m_rBlock += static_cast<std::uint32_t>(count);
    }
    *out += std::to_string(sum) + "\r\n";
}

void Bootloader::OnReadAck(const std::string& line, std::string* out) {
    if (line == "OK") {
        m_rAddress += m_rBlock;
        m_rRemaining -= m_rBlock;
        if (m_rRemaining == 0) {
            m_stage = Stage::Command;
            return;
        }
    } else if (line != "RESEND") {
        return;
    }
    SendReadBlock(out);
}

// The commands the boot ROM knows: letter, count of decimal arguments (-1:
// the handler checks its own) and handler. A handler returns false for
// arguments it does not accept, which is answered with PARAM_ERROR.
const Bootloader::CommandEntry Bootloader::kCommands[] = {
    {'U', 1, &Bootloader::Unlock},         {'A', 1, &Bootloader::SetEcho},
    {'B', 2, &Bootloader::SetBaudRate},    {'J', 0, &Bootloader::ReadPartId},
    {'K', 0, &Bootloader::ReadBootCode},   {'N', 0, &Bootloader::ReadSerialNumber},
    {'W', 2, &Bootloader::WriteToRam},     {'R', 2, &Bootloader::ReadMemory},
    {'P', 2, &Bootloader::PrepareSectors}, {'E', 2, &Bootloader::EraseSectors},
    {'I', 2, &Bootloader::BlankCheck},     {'C', 3, &Bootloader::CopyToFlash},
    {'M', 3, &Bootloader::Compare},        {'G', -1, &Bootloader::Go},
};

void Bootloader::Execute(const std::string& line, std::string* out) {
    Request request;
    std::istringstream in(line);
    for (std::string w; in >> w;) request.words.push_back(w);
    if (request.words.empty()) return;
    const std::string& letter = request.words[0];
    const auto known =
        std::find_if(std::begin(kCommands), std::end(kCommands),
                     [&](const CommandEntry& c) { return letter == std::string(1, c.letter); });
    if (known == std::end(kCommands) || m_failNextCommand) {
        m_failNextCommand = false;  // a part that fails the first command after an unlock
        *out += Code(INVALID_COMMAND);
        return;
    }
    const bool numeric = ParseArgs(request.words, 1, &request.a);
    const bool counted = known->argCount < 0 ||
                         (numeric && request.a.size() == static_cast<std::size_t>(known->argCount));
    if (!counted || !(this->*known->run)(request, out)) *out += Code(PARAM_ERROR);
}

bool Bootloader::Unlock(const Request& r, std::string* out) {
    const auto& codes = m_options.unlockCodes;
    if (std::find(codes.begin(), codes.end(), r.a[0]) == codes.end()) {
        *out += Code(INVALID_CODE);
        return true;
    }
    m_locked = false;
    m_failNextCommand = m_options.failAfterUnlock;
    *out += Code(CMD_SUCCESS);
    return true;
}

bool Bootloader::SetEcho(const Request& r, std::string* out) {
    if (r.a[0] > 1) return false;
    m_echo = r.a[0] == 1;
    *out += Code(CMD_SUCCESS);
    return true;
}

bool Bootloader::SetBaudRate(const Request& r, std::string* out) {
    static const long long kRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};
    if (std::find(std::begin(kRates), std::end(kRates), r.a[0]) == std::end(kRates)) {
        *out += Code(INVALID_BAUD_RATE);
        return true;
    }
    if (r.a[1] != 1 && r.a[1] != 2) {
        *out += Code(INVALID_STOP_BIT);
        return true;
    }
    *out += Code(CMD_SUCCESS);
    m_line.Send(*out);  // the reply still goes at the old rate
    out->clear();
    m_line.SetBaud(static_cast<int>(r.a[0]));
    return true;
}

bool Bootloader::ReadPartId(const Request&, std::string* out) {
    *out += Code(CMD_SUCCESS) + std::to_string(m_cpu.partId) + "\r\n";
    return true;
}

bool Bootloader::ReadBootCode(const Request&, std::string* out) {
    *out += Code(CMD_SUCCESS) + std::to_string(m_cpu.bootMajor) + "\r\n" +
            std::to_string(m_cpu.bootMinor) + "\r\n";
    return true;
}

bool Bootloader::ReadSerialNumber(const Request&, std::string* out) {
    if (!m_cpu.hasSerialNumber) {
        *out += Code(INVALID_COMMAND);
        return true;
    }
    *out += Code(CMD_SUCCESS);
    for (int i = 0; i < 4; ++i) {
        *out += std::to_string(UniqueIdWord(m_options, i)) + "\r\n";
    }
    return true;
}

bool Bootloader::WriteToRam(const Request& r, std::string* out) {
    if (m_locked) {
        *out += Code(CMD_LOCKED);
        return true;
    }
    const long long address = r.a[0];
    const long long count = r.a[1];
    if (address % 4 != 0) {
        *out += Code(ADDR_ERROR);
        return true;
    }
    if (count % 4 != 0) {
        *out += Code(COUNT_ERROR);
        return true;
    }
    const MemoryRegion& boot = m_cpu.bootRam;
    if (address > 0xFFFFFFFFLL || count > 0xFFFFFFFFLL ||
        !m_flash.InRam(static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(count)) ||
        (address < static_cast<long long>(boot.base) + boot.size &&
         address + count > static_cast<long long>(boot.base))) {
        *out += Code(ADDR_NOT_MAPPED);
        return true;
    }
    *out += Code(CMD_SUCCESS);
    if (count == 0) return true;
    m_wAddress = static_cast<std::uint32_t>(address);
    m_wRemaining = static_cast<std::uint32_t>(count);
    m_wPending.clear();
    m_wLines = 0;
    m_wExpectSum = false;
    m_stage = Stage::WriteData;
    return true;
}

bool Bootloader::ReadMemory(const Request& r, std::string* out) {
    if (m_readProtected) {
        *out += Code(CODE_READ_PROTECTION_ENABLED);
        return true;
    }
    if (r.a[0] % 4 != 0) {
        *out += Code(ADDR_ERROR);
        return true;
    }
    if (r.a[1] % 4 != 0) {
        *out += Code(COUNT_ERROR);
        return true;
    }
    if (r.a[0] > 0xFFFFFFFFLL || r.a[1] > 0xFFFFFFFFLL ||
        m_flash.Map(static_cast<std::uint32_t>(r.a[0]), static_cast<std::uint32_t>(r.a[1])) ==
            nullptr) {
        *out += Code(ADDR_NOT_MAPPED);
        return true;
    }
    *out += Code(CMD_SUCCESS);
    if (r.a[1] == 0) return true;
    m_rAddress = static_cast<std::uint32_t>(r.a[0]);
    m_rRemaining = static_cast<std::uint32_t>(r.a[1]);
    m_stage = Stage::ReadData;
    SendReadBlock(out);
    return true;
}

bool Bootloader::PrepareSectors(const Request& r, std::string* out) {
    *out += Code(m_flash.Prepare(r.a[0], r.a[1]));
    return true;
}

bool Bootloader::EraseSectors(const Request& r, std::string* out) {
    const int code = m_locked ? CMD_LOCKED : m_flash.Erase(r.a[0], r.a[1]);
    if (!m_flash.PowerCutPending()) *out += Code(code);
    return true;
}

bool Bootloader::BlankCheck(const Request& r, std::string* out) {
    std::uint32_t offset = 0;
    std::uint32_t word = 0;
    const int code = m_flash.BlankCheck(r.a[0], r.a[1], &offset, &word);
    *out += Code(code);
    if (code == SECTOR_NOT_BLANK)
        *out += std::to_string(offset) + "\r\n" + std::to_string(word) + "\r\n";
    return true;
}

bool Bootloader::CopyToFlash(const Request& r, std::string* out) {
    if (m_locked) {
        *out += Code(CMD_LOCKED);
        return true;
    }
    const int code = m_flash.Copy(r.a[0], r.a[1], r.a[2]);
    if (!m_flash.PowerCutPending()) *out += Code(code);
    return true;
}

bool Bootloader::Compare(const Request& r, std::string* out) {
    if (m_readProtected) {
        *out += Code(CODE_READ_PROTECTION_ENABLED);
        return true;
    }
    std::uint32_t offset = 0;
    const int code = m_flash.Compare(r.a[0], r.a[1], r.a[2], true, &offset);
    *out += Code(code);
    if (code == COMPARE_ERROR) *out += std::to_string(offset) + "\r\n";
    return true;
}

bool Bootloader::Go(const Request& r, std::string* out) {
    const std::vector<std::string>& words = r.words;
    std::vector<long long> address;
    if (words.size() != 3 || (words[2] != "T" && words[2] != "A") ||
        !ParseArgs({words[0], words[1]}, 1, &address)) {
        return false;
    }
    if (m_locked) {
        *out += Code(CMD_LOCKED);
        return true;
    }
    if (words[2] == "A" && address[0] % 4 != 0) {
        *out += Code(ADDR_ERROR);
        return true;
    }
    *out += Code(CMD_SUCCESS);
    m_goAddress = static_cast<std::uint32_t>(address[0]);
    m_goThumb = words[2] == "T";
    m_stage = Stage::Running;  // user code runs; the handler is gone
    return true;
}

}  // namespace plcsim
