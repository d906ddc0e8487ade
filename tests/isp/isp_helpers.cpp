#include <random>

#include "IspTest.h"

int FakeHost::ChooseImageForModel(const std::uint8_t* request, int requestLength,
                                  const std::uint8_t* reply, int replyLength,
                                  std::uint8_t* oldTypeOut, std::uint8_t* ispEraseOut) {
    chooseRequest.assign(reinterpret_cast<const char*>(request), requestLength);
    chooseReply.assign(reinterpret_cast<const char*>(reply), replyLength);
    *oldTypeOut = oldType;
    *ispEraseOut = ispErase;
    return chooseResult;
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

int Feed(CReplyDispatcher& dispatcher, COrderQueue& queue, const std::string& reply) {
    CExchangeLog log;
    return dispatcher.OnReceive(queue, log, reinterpret_cast<const std::uint8_t*>(reply.data()),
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
