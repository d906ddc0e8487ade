#pragma once
// What a front end asks of one run beyond the program folder's settings: the
// port, the PLC's station and the dialog's check boxes, and the operation.
// Unset values (0, -1, empty) leave the dialog's own choice, as the INI file
// and the last run left it.
#include <string>

#include "app/RunOperation.h"

struct RunOptions {
    // A device path or a network port URL used instead of the port number's device.
    std::string device;
    int port = 0;         // the port number to select; 0: the list's selection
    int station = 0;      // 1..255; 0: the Address control's value
    int keepData = -1;    // 0 or 1; -1: the "keep data" box as it is
    int ispCommand = -1;  // 0 or 1; -1: the "ISP command" box as it is
    OperationRequest operation;
};
