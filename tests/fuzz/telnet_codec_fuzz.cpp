// Bytes from a network port's server through the telnet codec, in pieces cut
// where the input says: no read or write outside the pieces, data never more
// than the bytes given, every COM-PORT-OPTION answer within the codec's
// limit, and the answers matched against the requests a run sends.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "link/Rfc2217.h"
#include "link/TelnetCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte: the piece length (1..256) the server's bytes arrive in.
    const std::size_t piece = static_cast<std::size_t>(data[0]) + 1;
    CTelnetCodec codec;
    codec.OpeningRequests(true);
    std::vector<std::uint8_t> received;
    std::vector<std::uint8_t> reply;
    for (std::size_t at = 1; at < size; at += piece) {
        const std::size_t n = std::min(piece, size - at);
        // An exact-size copy, so that reading past the piece is caught.
        const std::vector<std::uint8_t> chunk(data + at, data + at + n);
        codec.Receive(chunk.data(), static_cast<int>(n), received, reply);
    }
    if (received.size() > size) std::abort();
    auto requests = rfc2217::LineSettings(115200, 'N', 8, 1, true);
    for (const auto& answer : codec.TakeComPortAnswers()) {
        if (answer.size() > CTelnetCodec::kSubnegotiationLimit) std::abort();
        rfc2217::MatchAnswer(requests, answer);
    }
    // What goes back out is encoded whole: every IAC doubled at least.
    std::vector<std::uint8_t> out;
    codec.Encode(received.data(), static_cast<int>(received.size()), out);
    if (out.size() < received.size()) std::abort();
    return 0;
}
