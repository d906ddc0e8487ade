#pragma once
// One row of the update report: what was flashed where, and how it ended.
// Rows are JSON objects, one a line, appended to the report file.
#include <cstdint>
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
    bool verified = false;             // the flash was read back and compared after writing
    std::string operation = "update";  // "update", "reset", "read", "verify-only", ...
    bool partIdRead = false;
    std::uint32_t partId = 0;
    std::string bootCode;  // "4.1"; empty when not read
    std::string uniqueId;  // four words in hex, "-" between; empty when not read
    // The bytes an update writes from flash address 0 (holes 0xFF, the
    // vector checksum filled in), or that verify-only compares: count and SHA-256.
    long long writtenBytes = -1;
    std::string writtenSha256;
    int resends = 0;                  // blocks sent or read again after a bad checksum
    std::string verify = "not-done";  // "passed", "failed", "not-done"
    std::string imageSha256;          // SHA-256 of the image file; empty: not read
    std::string imageSigner;          // ID of the trusted key that signed it; empty: none
    std::string flash = "untouched";  // FlashKey: "written", "unchanged", "untouched"
    bool firmwareStarted = false;     // the new firmware was started with G
    std::string leftIn;               // where the run left the PLC; empty: not known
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
