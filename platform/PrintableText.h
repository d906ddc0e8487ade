#pragma once
// Bytes from outside the program (a PLC's replies, a server's, a file's, the
// name of another user's process) as they are shown on a terminal, in a
// message box or in the trace viewer: printable ASCII as it is, every other
// byte as \xHH. No control sequence (an escape that retitles or clears a
// terminal, a carriage return that overwrites a line) reaches the screen.
#include <string>
#include <string_view>

namespace platform {

std::string PrintableText(std::string_view bytes);

}  // namespace platform
