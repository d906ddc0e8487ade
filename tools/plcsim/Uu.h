#pragma once
// UU lines as the ISP bootloader reads and writes them.
#include <cstdint>
#include <string>
#include <vector>

namespace plcsim {

// Decodes one line (without its line end): the first character gives the
// byte count, then four characters per three bytes. Missing characters
// count as zero; never more than the count (at most 63) bytes come out.
std::vector<std::uint8_t> UuDecodeLine(const std::string& line);

// Encodes up to 45 bytes as one line (without line end); 0 is written as '`'.
std::string UuEncodeLine(const std::uint8_t* data, int count);

}  // namespace plcsim
