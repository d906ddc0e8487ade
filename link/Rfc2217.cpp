#include "link/Rfc2217.h"

namespace rfc2217 {

namespace {

Request Make(std::vector<std::uint8_t> payload, std::string name) {
    Request r;
    r.payload = std::move(payload);
    r.name = std::move(name);
    return r;
}

std::uint8_t ParityCode(char parity) {
    switch (parity) {
        case 'O':
            return 2;
        case 'E':
            return 3;
        case 'M':
            return 4;
        case 'S':
            return 5;
        default:
            return 1;  // none
    }
}

const char* ParityName(std::uint8_t code) {
    static const char* const names[] = {"?", "NONE", "ODD", "EVEN", "MARK", "SPACE"};
    return code <= 5 ? names[code] : "?";
}

std::uint32_t Value32(const std::vector<std::uint8_t>& p) {
    std::uint32_t v = 0;
    for (std::size_t i = 1; i < 5 && i < p.size(); ++i) v = (v << 8) | p[i];
    return v;
}

// The SET-CONTROL values that speak about the same thing: 7-9 DTR, 10-12 RTS.
int ControlGroup(std::uint8_t value) {
    if (value >= 7 && value <= 9) return 1;
    if (value >= 10 && value <= 12) return 2;
    return 0;
}

}  // namespace

std::vector<Request> ModemLines(bool on) {
    return {Make({kSetControl, on ? kDtrOn : kDtrOff},
                 on ? "SET-CONTROL DTR ON" : "SET-CONTROL DTR OFF"),
            Make({kSetControl, on ? kRtsOn : kRtsOff},
                 on ? "SET-CONTROL RTS ON" : "SET-CONTROL RTS OFF")};
}

std::vector<Request> LineSettings(int baud, char parity, int dataBits, int stopBits,
                                  bool dtrRtsOn) {
    const auto b = static_cast<std::uint32_t>(baud);
    const std::uint8_t parityCode = ParityCode(parity);
    std::vector<Request> r = {
        Make({kSetBaudRate, static_cast<std::uint8_t>(b >> 24), static_cast<std::uint8_t>(b >> 16),
              static_cast<std::uint8_t>(b >> 8), static_cast<std::uint8_t>(b)},
             "SET-BAUDRATE " + std::to_string(baud)),
        Make({kSetDataSize, static_cast<std::uint8_t>(dataBits)},
             "SET-DATASIZE " + std::to_string(dataBits)),
        Make({kSetParity, parityCode}, std::string("SET-PARITY ") + ParityName(parityCode)),
        Make({kSetStopSize, static_cast<std::uint8_t>(stopBits == 2 ? 2 : 1)},
             "SET-STOPSIZE " + std::to_string(stopBits == 2 ? 2 : 1)),
    };
    for (Request& m : ModemLines(dtrRtsOn)) r.push_back(std::move(m));
    r.push_back(Make({kPurgeData, kPurgeBoth}, "PURGE-DATA BOTH"));
    return r;
}

bool MatchAnswer(std::vector<Request>& requests, const std::vector<std::uint8_t>& answer) {
    if (answer.empty() || answer[0] < kAnswerOffset) return false;
    const std::uint8_t command = static_cast<std::uint8_t>(answer[0] - kAnswerOffset);
    for (Request& r : requests) {
        if (r.answered || r.payload[0] != command) continue;
        if (command == kSetControl &&
            (answer.size() < 2 || ControlGroup(answer[1]) != ControlGroup(r.payload[1])))
            continue;
        r.answered = true;
        if (command == kSetBaudRate) {
            const std::uint32_t got = Value32(answer);
            if (answer.size() >= 5 && got != Value32(r.payload))
                r.answerNote = "the server uses " + std::to_string(got);
        } else if (answer.size() >= 2 && r.payload.size() >= 2 && answer[1] != r.payload[1] &&
                   command != kPurgeData) {
            r.answerNote = "the server answered value " + std::to_string(answer[1]);
        }
        return true;
    }
    return false;
}

}  // namespace rfc2217
