#include "platform/SerialSio.h"

#include <iterator>

namespace platform {

namespace {

// The speeds of the library's speed codes 0..19.
constexpr int kSpeeds[] = {50,   75,   110,  134,   150,   300,   600,    1200,   1800,   2400,
                           4800, 7200, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};

}  // namespace

int SioSpeedOfCode(int code) {
    if (code < 0 || code >= static_cast<int>(std::size(kSpeeds))) return -1;
    return kSpeeds[code];
}

int SioCodeOfSpeed(int baud) {
    for (int code = 0; code < static_cast<int>(std::size(kSpeeds)); ++code) {
        if (kSpeeds[code] == baud) return code;
    }
    return -1;
}

char SioParityOfMode(int mode) {
    switch (mode & SIO_PARITY_MASK) {
        case 0x00:
            return 'N';
        case SIO_PARITY_ODD:
            return 'O';
        case SIO_PARITY_EVEN:
            return 'E';
        case 0x28:
            return 'M';
        case 0x38:
            return 'S';
        default:
            return '?';
    }
}

int SioDataBitsOfMode(int mode) { return 5 + (mode & SIO_BIT_MASK); }

int SioStopBitsOfMode(int mode) { return (mode & SIO_STOP_2) != 0 ? 2 : 1; }

SioLibrary::SioLibrary() = default;

SioLibrary::~SioLibrary() = default;

SioLibrary::Device* SioLibrary::Find(int port) {
    const auto it = m_devices.find(port);
    return it == m_devices.end() ? nullptr : it->second.get();
}

int SioLibrary::Open(int port, const std::string& path) {
    if (port <= 0 || Find(port) != nullptr || path.empty()) return SIO_BADPORT;
    DevicePtr device = OpenDevice(path);
    if (!device) return SIO_OPENFAIL;
    m_devices[port] = std::move(device);
    return SIO_OK;
}

int SioLibrary::Close(int port) {
    if (m_devices.erase(port) == 0) return SIO_BADPORT;
    return SIO_OK;
}

}  // namespace platform
