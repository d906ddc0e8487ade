#include "protocol/IspQuery.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "link/ReplyLines.h"
#include "link/UuEncode.h"

namespace {

std::unique_ptr<COrderObj> Query(StepKind kind, const char* text) {
    auto step = std::make_unique<COrderObj>();
    step->SetSendText(text);
    step->m_kind = kind;
    // Every line is handed on as it comes; the dispatcher counts them.
    step->m_nReplyLines = 1;
    return step;
}

int StatusOf(const std::string& line) {
    if (line.empty() || line.size() > 2 ||
        line.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::atoi(line.c_str());
}

int UuLinesFor(std::uint32_t count) {
    return static_cast<int>((count + kUuMaxLineBytes - 1) / kUuMaxLineBytes);
}

// Lines after the status that an answer with `status` carries.
int ValueLines(const COrderObj& step, int status) {
    switch (step.m_kind) {
        case StepKind::kBootCode:
            return status == kIspSuccess ? 2 : 0;
        case StepKind::kSerialNumber:
            return status == kIspSuccess ? 4 : 0;
        case StepKind::kBlankCheck:
            return status == kIspSectorNotBlank ? 2 : 0;
        case StepKind::kReadMemory: {
            std::uint32_t address = 0, count = 0;
            if (status != kIspSuccess || !ReadRequest(step, &address, &count)) return 0;
            return UuLinesFor(count) + 1;  // and the checksum
        }
        default:
            return 0;
    }
}

// The UU lines and their checksum line: the bytes, when all decode, add up
// to the checksum and are as many as asked for.
bool DecodeRead(const std::vector<std::string>& values, std::uint32_t count,
                std::vector<std::uint8_t>* data) {
    if (values.empty()) return false;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i + 1 < values.size(); ++i) {
        std::uint8_t bytes[kUuMaxLineBytes];
        const int n = UuDecodeLine(values[i].data(), static_cast<int>(values[i].size()), bytes);
        if (n < 0) return false;
        data->insert(data->end(), bytes, bytes + n);
        for (int k = 0; k < n; ++k) sum += bytes[k];
    }
    const std::string& sumLine = values.back();
    if (sumLine.empty() || sumLine.size() > 10 ||
        sumLine.find_first_not_of("0123456789") != std::string::npos)
        return false;
    return data->size() == count && std::strtoull(sumLine.c_str(), nullptr, 10) == sum;
}

}  // namespace

std::unique_ptr<COrderObj> BootCodeQuery() { return Query(StepKind::kBootCode, "K\r\n"); }

std::unique_ptr<COrderObj> SerialNumberQuery() { return Query(StepKind::kSerialNumber, "N\r\n"); }

std::unique_ptr<COrderObj> BlankCheckQuery(int firstSector, int lastSector) {
    char text[48];
    std::snprintf(text, sizeof text, "I %d %d\r\n", firstSector, lastSector);
    return Query(StepKind::kBlankCheck, text);
}

std::unique_ptr<COrderObj> ReadQuery(std::uint32_t address, std::uint32_t count) {
    char text[48];
    std::snprintf(text, sizeof text, "R %u %u\r\n", address, count);
    auto step = Query(StepKind::kReadMemory, text);
    step->m_bRawReply = 1;
    return step;
}

std::unique_ptr<COrderObj> ReadAcknowledge() {
    auto step = std::make_unique<COrderObj>();
    step->m_kind = StepKind::kReadAcknowledge;
    step->SetSendText("OK\r\n");
    return step;
}

void AppendReadMemory(COrderQueue& queue, std::uint32_t address, std::uint32_t count) {
    for (std::uint32_t done = 0; done < count;) {
        const std::uint32_t part = std::min(kReadChunkBytes, count - done);
        queue.push_back(ReadQuery(address + done, part));
        queue.push_back(ReadAcknowledge());
        done += part;
    }
}

bool ReadRequest(const COrderObj& step, std::uint32_t* address, std::uint32_t* count) {
    if (step.m_kind != StepKind::kReadMemory) return false;
    const std::string text(reinterpret_cast<const char*>(step.m_send.data()),
                           static_cast<std::size_t>(std::max(0, step.m_nSendLen)));
    unsigned a = 0, n = 0;
    if (std::sscanf(text.c_str(), "R %u %u", &a, &n) != 2) return false;
    *address = a;
    *count = n;
    return true;
}

IspQueryAnswer ParseQueryAnswer(const COrderObj& step, const std::uint8_t* bytes, int length) {
    IspQueryAnswer answer;
    if (bytes == nullptr || length <= 0) return answer;
    const std::vector<std::string> lines = ReplyLines(bytes, length);
    // lines[0] is the echo of the command, lines[1] the status.
    if (lines.size() < 2) return answer;
    answer.status = StatusOf(lines[1]);
    const std::size_t needed = 2 + static_cast<std::size_t>(ValueLines(step, answer.status));
    if (lines.size() < needed) return answer;
    answer.complete = true;
    answer.values.assign(lines.begin() + 2, lines.begin() + static_cast<long>(needed));
    std::uint32_t address = 0, count = 0;
    if (answer.status == kIspSuccess && ReadRequest(step, &address, &count))
        answer.dataOk = DecodeRead(answer.values, count, &answer.data);
    return answer;
}
