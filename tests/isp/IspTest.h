#pragma once
// Shared pieces of the ISP protocol tests: a host that records what the
// dispatcher asks of the dialog, a message box that records its messages,
// and short ways to read a step queue.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "image/SectorLayout.h"
#include "link/OrderObj.h"
#include "platform/UserMessage.h"
#include "protocol/ReplyDispatcher.h"

class FakeHost : public IDispatchHost {
  public:
    void PostStatus(int code, long value) override { posts.emplace_back(code, value); }
    void EndRunWithFailure(int reason) override { failures.push_back(reason); }
    int ChooseImageForModel(const std::uint8_t* request, int requestLength,
                            const std::uint8_t* reply, int replyLength, std::uint8_t* oldType,
                            std::uint8_t* ispErase) override;
    void SetModelIndex(int index) override { modelIndex = index; }
    void ApplyModelSelection() override { calls.push_back("ApplyModelSelection"); }
    bool LoadImageForRun() override;
    void SetStepTimeout(int milliseconds) override { timeout = milliseconds; }
    void Trace(const char* text) override { traces.emplace_back(text); }
    int TakeQueryAnswer(const COrderObj& step, const IspQueryAnswer& answer) override {
        answers.emplace_back(step.m_kind, answer);
        return 1;
    }

    // Settings
    int chooseResult = 0;
    std::uint8_t oldType = 1;
    std::uint8_t ispErase = 0;
    bool loadResult = true;
    COrderQueue* queue = nullptr;  // emptied on a failed load, as the dialog does

    // Records
    std::vector<std::pair<int, long>> posts;
    std::vector<int> failures;
    std::vector<std::string> traces;
    std::vector<std::string> calls;
    std::string chooseRequest, chooseReply;
    int modelIndex = -1;
    int timeout = -1;
    std::vector<std::pair<StepKind, IspQueryAnswer>> answers;  // question kind, its answer
};

// The bytes a step sends, as a string.
std::string SendOf(const COrderObj& step);
// The send strings of every step in a queue.
std::vector<std::string> Sends(const COrderQueue& queue);
// Hands `reply` to the dispatcher as the worker does.
int Feed(CReplyDispatcher& dispatcher, COrderQueue& queue, const std::string& reply);
// Bytes given as a list of values.
std::string Bytes(std::initializer_list<int> values);
// `n` pseudo-random bytes, the same for the same seed.
std::vector<std::uint8_t> Pattern(int n, unsigned seed = 7);
// The sector layout of a CPU whose last sector is `last`.
CSectorLayout Layout(int last);
