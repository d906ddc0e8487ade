/*
 * Fills the port table with the numbers of the serial ports the platform checks find, and -1
 * elsewhere.
 */
#include "link/PortList.h"

#include <string>
#include <vector>

#include "platform/PortNames.h"

void EnumeratePorts(int* ports, const std::string& programFolder) {
    if (ports == nullptr) return;
    // Entry 0 and entries 256 to 299 always stay -1.
    for (int i = 0; i < kPortTableSize; ++i) ports[i] = -1;
    const std::vector<std::string> listed = platform::ListSerialDevices();
    for (int n = 1; n <= kHighestPort; ++n) {
        if (platform::SerialPortExists(n, programFolder, listed)) ports[n] = n;
    }
}
