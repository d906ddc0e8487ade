#include "ui/console/RunReport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "app/RunFacts.h"
#include "protocol/CpuId.h"

namespace {

// JSON text: quotes, backslashes and control bytes escaped; bytes above 0x7F
// (a model name is whatever the PLC sent) as \u00XX so the line stays valid.
std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b < 0x20 || b > 0x7E) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", b);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + '"';
}

std::string Field(const char* name, const std::string& jsonValue) {
    return std::string("\"") + name + "\":" + jsonValue;
}

std::string OrNull(bool present, const std::string& jsonValue) {
    return present ? jsonValue : "null";
}

}  // namespace

std::string ToJsonLine(const ReportRow& r) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", r.seconds);
    std::string line = "{";
    line += Field("port", OrNull(r.port >= 0, std::to_string(r.port))) + ",";
    line += Field("device", Quote(r.device)) + ",";
    line += Field("station", std::to_string(r.station)) + ",";
    line +=
        Field("model_code", OrNull(r.modelRead && r.modelCode != 0, std::to_string(r.modelCode))) +
        ",";
    line +=
        Field("model_name", OrNull(r.modelRead && !r.modelName.empty(), Quote(r.modelName))) + ",";
    line += Field("firmware_version", OrNull(r.modelRead, std::to_string(r.firmwareVersion))) + ",";
    line += Field("hardware_version", OrNull(r.modelRead, std::to_string(r.hardwareVersion))) + ",";
    line += Field("cpu", OrNull(!r.cpu.empty(), Quote(r.cpu))) + ",";
    line += Field("image", OrNull(!r.image.empty(), Quote(r.image))) + ",";
    line += Field("image_bytes", OrNull(r.imageBytes >= 0, std::to_string(r.imageBytes))) + ",";
    line += Field("verified", r.verified ? "true" : "false") + ",";
    line += Field("result", Quote(ExitName(r.exit))) + ",";
    line += Field("exit_code", std::to_string(static_cast<int>(r.exit))) + ",";
    line += Field("message", Quote(r.message)) + ",";
    line += Field("started", Quote(r.started)) + ",";
    line += Field("seconds", seconds) + ",";
    // The unit's record, after the fields rows had before it.
    line += Field("operation", Quote(r.operation)) + ",";
    line += Field("part_id", OrNull(r.partIdRead, Quote(PartIdHex(r.partId)))) + ",";
    line += Field("boot_code", OrNull(!r.bootCode.empty(), Quote(r.bootCode))) + ",";
    line += Field("unique_id", OrNull(!r.uniqueId.empty(), Quote(r.uniqueId))) + ",";
    line +=
        Field("written_bytes", OrNull(r.writtenBytes >= 0, std::to_string(r.writtenBytes))) + ",";
    line += Field("written_sha256", OrNull(!r.writtenSha256.empty(), Quote(r.writtenSha256))) + ",";
    line += Field("resends", std::to_string(r.resends)) + ",";
    line += Field("verify", Quote(r.verify)) + ",";
    line += Field("image_sha256", OrNull(!r.imageSha256.empty(), Quote(r.imageSha256))) + ",";
    line += Field("image_signer", OrNull(!r.imageSigner.empty(), Quote(r.imageSigner))) + ",";
    line += Field("flash", Quote(r.flash)) + ",";
    line += Field("firmware_started", r.firmwareStarted ? "true" : "false") + ",";
    line += Field("left_in", OrNull(!r.leftIn.empty(), Quote(r.leftIn)));
    return line + "}";
}

bool AppendReportLine(const std::string& path, const std::string& line, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    const std::string text = line + "\n";
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) error = "write failed";
    return written && closed;
}

std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}
