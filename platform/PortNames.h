#pragma once
// Serial port numbers (COM1, COM2, ...) and the devices they stand for.
#include <string>
#include <vector>

namespace platform {

// Device path of COM port `port`: `<programFolder>ports/comN` when that entry
// exists (a link to a device, like Wine's dosdevices, or an entry naming a
// network port, see NetAddress.h); otherwise COM1-32 are /dev/ttyS0-31,
// COM33-64 /dev/ttyUSB0-31 and COM65-96 /dev/ttyACM0-31. On Windows COMN,
// unless `<programFolder>ports\comN` names a network port.
// Empty when the number maps to nothing.
std::string SerialPortPath(int port, const std::string& programFolder);

// True when COM port `port` resolves to a device that is a real port: a
// ports/comN link to a character device or to a network port, or a port the
// serial library lists.
bool SerialPortExists(int port, const std::string& programFolder);
// The same with the serial library's list fetched once by the caller.
bool SerialPortExists(int port, const std::string& programFolder,
                      const std::vector<std::string>& listed);

// Device paths of the ports the serial library lists.
std::vector<std::string> ListSerialDevices();

// What the system knows about the device at `path`, for a person to match a
// port number to the adapter in their hand: for a USB adapter its product,
// maker and serial number ("FT232R USB UART (FTDI, serial A10K3Q9L)"),
// otherwise the serial library's description. Empty when nothing is known.
std::string SerialPortDescription(const std::string& path);

}  // namespace platform
