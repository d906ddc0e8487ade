#pragma once
// The one request a front end hands the session for a run: the link to open,
// the PLC's station and the entry, the operation, the image and every setting
// of the programming. Built once per run by the front end, from the
// configuration (RunOptionsFromConfig) and its own controls or options; the
// session keeps it unchanged for the whole run.
#include <cstdint>
#include <string>

#include "app/RunOperation.h"
#include "image/ImageApproval.h"

class CUpdateApp;

struct LinkSettings {
    // A device path or a network port URL used instead of the port number's device.
    std::string device;
    int port = 1;  // the port number; its device unless `device` is given
    int baud = 9600;
    bool rtsDtr = false;  // the PLC's reset and ISP lines driven by RTS and DTR
};

struct RunOptions {
    LinkSettings link;

    // ---- The entry and the operation ----
    std::uint8_t station = 1;  // the PLC's station on the serial line, 1..255
    bool ispCommand = true;    // the PLC firmware is asked to enter its bootloader
    bool keepData = true;      // the PLC's program data sectors are kept
    bool reset = false;        // Reset: restart the PLC instead of updating it
    OperationRequest operation;

    // ---- The image ----
    // A host program handed the run over (its image, port and speed).
    bool handover = false;
    // The handed-over image is written only when it is the image the PLC's
    // model takes, checked against the model read from the PLC (the command
    // line's --handover: a flag file left in the folder must not put another
    // model's image on a PLC).
    bool handoverFitsModel = false;
    // `imageFile` is fixed for the run (binfile, --image); else the image is
    // chosen by the PLC's model, or is the handed-over one.
    bool fixedImage = false;
    // The fixed or handed-over image: a name in the program folder or a full
    // path; empty when it is chosen by model.
    std::string imageFile;
    // The fixed image is packed from a raw binary: before anything is erased
    // its vector table must suit the CPU the bootloader names.
    bool checkRawVectors = false;
    // What an image must be to be used, checked on the bytes read each time
    // the run reads it: at Start (a fixed image), when the model chooses it
    // and when it is loaded for the chip.
    ApprovalPolicy approval;

    // ---- The programming ----
    bool verify = false;    // compare the flash after every copy
    int largeBlocks = -1;   // 16 KB loads, 4 KB copies: 1 yes, 0 no, -1 by the port
    bool sendAhead = true;  // the data lines of a RAM load go out back to back
    unsigned bpsGoto = 0;   // the speed switched to for the bootloader; 0 none
    bool allowCrp = false;  // write an image that locks the chip for good
    // The flashing program in the chip's RAM instead of the boot ROM's
    // commands for the programming, and the rate it tries.
    bool ramFlasher = false;
    int ramFlasherBaud = 115200;

    // ---- The link worker ----
    // The step time-out until the run's entry sets its own, and the sends of
    // a step before it is given up.
    int stepTimeoutMs = 2000;
    int retryLimit = 3;

    // Before "Update Failed!", a message when replies came only in part (the
    // command line; the window keeps its one box).
    bool explainMissingReplies = false;
};

// The run as the configuration read at start describes it; a front end
// then sets what its own controls or options choose. `takeHandover` false:
// a hand-over found at start is not taken (its image and speed are not used).
RunOptions RunOptionsFromConfig(const CUpdateApp& app, bool takeHandover = true);
