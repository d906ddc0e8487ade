#pragma once
// --list-ports: the port numbers the dialog offers, with the device each
// stands for and what the system knows about it.
#include <cstdio>
#include <string>

// Prints one line per port ("33  /dev/ttyUSB0  FT232R USB UART (FTDI, serial
// A10K3Q9L)") to `out`; returns the number of ports listed.
int ListPorts(std::FILE* out, const std::string& programFolder);
