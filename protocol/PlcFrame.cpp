#include "protocol/PlcFrame.h"

#include "link/Crc16.h"

bool BuildPlcFrame(int command, std::uint8_t station, bool keepProgramData, std::uint8_t* buffer,
                   int bufferSize, int* length) {
    if (buffer == nullptr || length == nullptr) return false;
    std::uint8_t frame[kPlcMaxFrame];
    int n = 0;
    frame[n++] = station;
    switch (command) {
        case kPlcStop:
            frame[n++] = kPlcStop;
            frame[n++] = 0x00;
            break;
        case kPlcReadModel:
            frame[n++] = kPlcReadModel;
            break;
        case kPlcEnterIsp:
            frame[n++] = kPlcEnterIsp;
            frame[n++] = 0xAA;
            frame[n++] = 0x55;
            frame[n++] = keepProgramData ? 0x5B : 0x00;
            break;
        default:
            return false;
    }
    if (bufferSize < n + 2) return false;
    const std::uint16_t crc = Crc16(frame, n);
    frame[n++] = static_cast<std::uint8_t>(crc >> 8);
    frame[n++] = static_cast<std::uint8_t>(crc & 0xFF);
    for (int i = 0; i < n; ++i) buffer[i] = frame[i];
    *length = n;
    return true;
}

const char* PlcFramePackError(int command) {
    switch (command) {
        case kPlcStop:
            return "STOP PLC Pack Error!";
        case kPlcEnterIsp:
            return "ISP Command Pack Error!";
        default:
            return nullptr;
    }
}
