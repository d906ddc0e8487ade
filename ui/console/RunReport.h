#pragma once
// One row of the update report: what was flashed where, and how it ended.
// Rows are JSON objects, one a line, appended to the report file.
#include <string>

#include "protocol/CpuId.h"
#include "ui/console/ExitCodes.h"

struct ReportRow {
    int port = -1;       // COM number; -1 when a device path was given instead
    std::string device;  // device path opened
    int station = 0;     // PLC station address of the frames
    bool modelRead = false;
    int modelCode = 0;  // numeric model code (0 when the PLC sent its name)
    std::string modelName;
    int firmwareVersion = 0;
    int hardwareVersion = 0;
    std::string cpu;    // "LPC1768", "unknown 0x...", or empty when not identified
    std::string image;  // image file name in the program folder; empty: none chosen
    long long imageBytes = -1;
    bool verified = false;  // the flash was read back and compared after writing
    ExitCode exit = kExitRetry;
    std::string message;  // text of the message box that ended the run
    std::string started;  // UTC, ISO 8601
    double seconds = 0;
};

std::string ToJsonLine(const ReportRow& row);  // without the line end

// Appends `line` and a line end to `path`; false (with errno's text in
// `error`) when the file cannot be written.
bool AppendReportLine(const std::string& path, const std::string& line, std::string& error);

// "2026-12-12T20:41:03Z" for now.
std::string UtcNow();
