#pragma once
// The table of serial ports that exist, for the dialog's port list and the
// command line's first port.
#include <string>

constexpr int kPortTableSize = 300;
constexpr int kHighestPort = 255;

// Sets all kPortTableSize entries of `ports` to -1, then entry n to n for
// every COM port n from 1 to 255 that exists (see platform::SerialPortExists;
// ports/comN links are looked up in programFolder). Null `ports`: nothing.
void EnumeratePorts(int* ports, const std::string& programFolder);
