#pragma once
// The COM-PORT-OPTION requests (RFC 2217) a network port sends to set the
// server's serial line, and the matching of the server's answers to them.
// A server answers a request with its code + 100 and the value it now uses.
#include <cstdint>
#include <string>
#include <vector>

namespace rfc2217 {

constexpr std::uint8_t kSetBaudRate = 1;
constexpr std::uint8_t kSetDataSize = 2;
constexpr std::uint8_t kSetParity = 3;
constexpr std::uint8_t kSetStopSize = 4;
constexpr std::uint8_t kSetControl = 5;
constexpr std::uint8_t kPurgeData = 12;
constexpr std::uint8_t kAnswerOffset = 100;

// SET-CONTROL values for the two modem lines.
constexpr std::uint8_t kDtrOn = 8;
constexpr std::uint8_t kDtrOff = 9;
constexpr std::uint8_t kRtsOn = 11;
constexpr std::uint8_t kRtsOff = 12;
constexpr std::uint8_t kPurgeBoth = 3;

struct Request {
    std::vector<std::uint8_t> payload;  // command code, then its value
    std::string name;                   // for the trace: "SET-BAUDRATE 115200"
    bool answered = false;
    std::string answerNote;  // set when the answer differs from the request
};

// The line settings as requests, in the order they are sent: speed, data
// size, parity ('N', 'E', 'O', 'M', 'S'), stop size, DTR and RTS (both on or
// both off), and a purge of both of the server's buffers.
std::vector<Request> LineSettings(int baud, char parity, int dataBits, int stopBits, bool dtrRtsOn);
// The two modem-line requests alone.
std::vector<Request> ModemLines(bool dtrRtsOn);

// Marks the first unanswered request this answer (a COM-PORT-OPTION
// payload from the server) belongs to; false when it belongs to none (a
// notification, or an answer to nothing asked).
bool MatchAnswer(std::vector<Request>& requests, const std::vector<std::uint8_t>& answer);

}  // namespace rfc2217
