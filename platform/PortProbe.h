#pragma once
// Why a serial device cannot be opened, in the operating system's words and
// with the usual remedy. Asked after "Comm port open Error!", whose text is
// the product's and stays as it is: the device is opened once more the way
// the updater opens it, and what the system answers is told.
#include <string>

namespace platform {

// "DEVICE: reason; remedy", or "" when the device opens now.
std::string PortOpenProblem(const std::string& device);

}  // namespace platform
