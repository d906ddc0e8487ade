#pragma once
// What a front end hands the session: the link to open, and the run to start
// on it (the PLC's station, the dialog's check boxes, the operation).
#include <cstdint>
#include <string>

#include "app/RunOperation.h"

struct LinkSettings {
    // A device path or a network port URL used instead of the port number's device.
    std::string device;
    int port = 1;  // the port number; its device unless `device` is given
    int baud = 9600;
    bool rtsDtr = false;  // the PLC's reset and ISP lines driven by RTS and DTR
};

struct RunOptions {
    std::uint8_t station = 1;  // the PLC's station on the serial line, 1..255
    bool ispCommand = true;    // the PLC firmware is asked to enter its bootloader
    bool keepData = true;      // the PLC's program data sectors are kept
    bool reset = false;        // Reset: restart the PLC instead of updating it
    // The fixed image is packed from a raw binary: before anything is erased
    // its vector table must suit the CPU the bootloader names.
    bool checkRawVectors = false;
    // Before "Update Failed!", a message when replies came only in part (the
    // command line; the window keeps its one box).
    bool explainMissingReplies = false;
    OperationRequest operation;
};
