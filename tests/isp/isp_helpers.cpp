#include <random>

#include "IspTest.h"
#include "protocol/UpdateStatus.h"

ModelReadAnswer FakeHost::ChooseImageForModel(const std::uint8_t* request, int requestLength,
                                              const std::uint8_t* reply, int replyLength) {
    chooseRequest.assign(reinterpret_cast<const char*>(request), requestLength);
    chooseReply.assign(reinterpret_cast<const char*>(reply), replyLength);
    ModelReadAnswer answer;
    answer.next =
        chooseResult == 0 ? ModelReadAnswer::Next::kGoOn : ModelReadAnswer::Next::kNoImage;
    answer.oldType = oldType;
    answer.ispErase = ispErase;
    return answer;
}

int FakeHost::CarryOut(CReplyDispatcher& dispatcher, COrderQueue& queue, DispatchResult result) {
    Record(result);
    if (result.ask == DispatchAsk::kNone) return result.code;
    result = Answer(dispatcher, queue, result);
    Record(result);
    return result.code;
}

void FakeHost::Record(const DispatchResult& result) {
    traces.insert(traces.end(), result.traces.begin(), result.traces.end());
    if (result.stepTimeoutMs > 0) timeout = result.stepTimeoutMs;
    if (result.progress >= 0) posts.emplace_back(STATUS_PROGRESS, result.progress);
    if (result.failure != DispatchResult::kNoFailure) failures.push_back(result.failure);
}

DispatchResult FakeHost::Answer(CReplyDispatcher& dispatcher, COrderQueue& queue,
                                const DispatchResult& asked) {
    switch (asked.ask) {
        case DispatchAsk::kChooseImage:
            return dispatcher.FinishModelRead(
                queue, ChooseImageForModel(asked.request, asked.requestLength, asked.reply,
                                           asked.replyLength));
        case DispatchAsk::kIdentifyCpu:
            if (asked.modelIndex >= 0) SetModelIndex(asked.modelIndex);
            ApplyModelSelection();
            return dispatcher.FinishPartId(queue, LoadImageForRun());
        case DispatchAsk::kTakeAnswer:
            return dispatcher.FinishQuery(queue, TakeQueryAnswer(*asked.step, asked.answer) >= 0);
        case DispatchAsk::kNone:
            break;
    }
    return asked;
}

bool FakeHost::LoadImageForRun() {
    calls.push_back("LoadImageForRun");
    if (!loadResult && queue != nullptr) queue->clear();
    return loadResult;
}

std::string SendOf(const COrderObj& step) {
    return std::string(reinterpret_cast<const char*>(step.m_send.data()), step.m_nSendLen);
}

std::vector<std::string> Sends(const COrderQueue& queue) {
    std::vector<std::string> result;
    for (const auto& step : queue) result.push_back(SendOf(*step));
    return result;
}

int Feed(DrivenDispatcher& dispatcher, COrderQueue& queue, const std::string& reply) {
    CExchangeLog log;
    return dispatcher.Receive(queue, log, reinterpret_cast<const std::uint8_t*>(reply.data()),
                              static_cast<int>(reply.size()));
}

std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

std::vector<std::uint8_t> Pattern(int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<std::uint8_t> data(static_cast<std::size_t>(n));
    for (auto& b : data) b = static_cast<std::uint8_t>(gen());
    return data;
}

CSectorLayout Layout(int last) {
    CSectorLayout layout;
    layout.SetupSectorLayout(last);
    return layout;
}
