#include "ui/console/EventLines.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "protocol/CpuId.h"
#include "ui/console/ExitCodes.h"

namespace {

using json = nlohmann::ordered_json;  // keys in the order written

double Thousandths(double value) { return std::round(value * 1000) / 1000; }

// null where the run did not learn the fact, as in the report.
json OrNull(bool known, json value) { return known ? std::move(value) : json(nullptr); }

void AddFacts(const RunFacts& f, json& line) {
    line["model_code"] = OrNull(f.modelRead && f.modelCode != 0, f.modelCode);
    line["model_name"] = OrNull(f.modelRead && !f.modelName.empty(), EventText(f.modelName));
    line["firmware_version"] = OrNull(f.modelRead, f.firmwareVersion);
    line["firmware_version_reported"] = OrNull(f.modelRead, f.firmwareVersionReported);
    line["hardware_version"] = OrNull(f.modelRead, f.hardwareVersion);
    line["cpu"] = OrNull(f.cpuRead, CpuName(f.partId));
    line["part_id"] = OrNull(f.cpuRead, PartIdHex(f.partId));
    line["boot_code"] = OrNull(!f.bootCode.empty(), EventText(f.bootCode));
    line["unique_id"] = OrNull(!f.uniqueId.empty(), f.uniqueId);
    line["written_bytes"] = OrNull(f.writtenBytes >= 0, f.writtenBytes);
    line["written_sha256"] = OrNull(!f.writtenSha256.empty(), f.writtenSha256);
    line["resends"] = f.resends;
    line["verify"] = VerifyKey(f.verify);
    line["verify_result"] = VerifyResultKey(f.verify);
    line["flash"] = FlashKey(f);
    line["changed"] = f.flashChanged && !f.unchanged;
    line["bytes_written"] = f.flashChanged ? f.writtenBytes : 0;
    line["started"] = f.started;
    line["left_in"] = OrNull(!f.leftIn.empty(), EventText(f.leftIn));
    line["code_valid"] = OrNull(f.codeValid >= 0, f.codeValid == 1);
}

const char* IconKey(platform::MessageIcon icon) {
    switch (icon) {
        case platform::MessageIcon::Error:
            return "error";
        case platform::MessageIcon::Information:
            return "information";
        default:
            return "none";
    }
}

}  // namespace

std::string EventText(const std::string& bytes) {
    std::string text;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            text += c;
        } else {
            text += static_cast<char>(0xC0 | (b >> 6));
            text += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return text;
}

std::string EventBytes(const std::string& text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        // U+0080..U+00FF back to its byte; any other character stays as it is.
        if ((b == 0xC2 || b == 0xC3) && (next & 0xC0) == 0x80) {
            bytes += static_cast<char>(((b & 0x03) << 6) | (next & 0x3F));
            ++i;
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

CEventLines::CEventLines(std::FILE* out, bool resultOnly)
    : m_out(out), m_resultOnly(resultOnly), m_start(std::chrono::steady_clock::now()) {}

void CEventLines::OnPhase(RunPhase phase) {
    json line = {{"phase", RunPhaseKey(phase)}, {"name", RunPhaseName(phase)}};
    Write("phase", line);
}

void CEventLines::OnProgress(const RunProgressEvent& p) {
    json line = {{"phase", RunPhaseKey(p.phase)},
                 {"percent", p.percent},
                 {"bytes_done", p.bytesDone},
                 {"bytes_total", p.bytesTotal},
                 {"rate", std::llround(p.bytesPerSecond)},
                 {"seconds_left", OrNull(p.secondsLeft >= 0, std::llround(p.secondsLeft))}};
    Write("progress", line);
}

void CEventLines::OnMessage(const platform::UserMessage& message) {
    json line = {{"caption", EventText(message.caption)},
                 {"text", EventText(message.text)},
                 {"icon", IconKey(message.icon)}};
    Write("message", line);
}

void CEventLines::OnFinished(const RunEnd& end) {
    const auto exit = static_cast<ExitCode>(end.exitStatus);
    // "schema" numbers the result's fields: a field is added without a new
    // number; a field renamed, removed or given other values takes one.
    json line = {{"schema", kResultSchema},
                 {"outcome", RunOutcomeKey(end.outcome)},
                 {"reason", RunReasonKey(end.reason)},
                 {"result", ExitName(exit)},
                 {"exit_code", end.exitStatus},
                 {"message", EventText(end.message)},
                 {"operation", OrNull(!end.operation.empty(), end.operation)},
                 {"image", OrNull(!end.image.empty(), EventText(end.image))},
                 {"image_sha256", OrNull(!end.imageSha256.empty(), end.imageSha256)},
                 {"image_signer", OrNull(!end.imageSigner.empty(), end.imageSigner)}};
    AddFacts(end.facts, line);
    Write("result", line, true);
}

void CEventLines::Write(const char* event, json& fields, bool always) {
    if (m_resultOnly && !always) return;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    json line = {{"event", event}, {"seconds", Thousandths(seconds)}};
    line.update(fields);
    // ASCII only: any terminal, log or pipe carries it unchanged.
    const std::string text = line.dump(-1, ' ', true);
    std::fprintf(m_out, "%s\n", text.c_str());
    std::fflush(m_out);
}
