#pragma once
// Shared pieces of the ISP protocol tests: a host that carries out what the
// dispatcher returns and records it, as the link worker and the dialog do,
// a message box that records its messages, and short ways to read a step
// queue.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "image/SectorLayout.h"
#include "link/OrderObj.h"
#include "platform/UserMessage.h"
#include "protocol/ReplyDispatcher.h"

class FakeHost {
  public:
    // Carries out `result` as the link worker does: its effects recorded,
    // its ask answered below and finished through `dispatcher`. The code of
    // the last result.
    int CarryOut(CReplyDispatcher& dispatcher, COrderQueue& queue, DispatchResult result);

    // The answers to the dispatcher's asks, as the dialog gives them.
    ModelReadAnswer ChooseImageForModel(const std::uint8_t* request, int requestLength,
                                        const std::uint8_t* reply, int replyLength);
    void SetModelIndex(int index) { modelIndex = index; }
    void ApplyModelSelection() { calls.push_back("ApplyModelSelection"); }
    bool LoadImageForRun();
    int TakeQueryAnswer(const COrderObj& step, const IspQueryAnswer& answer) {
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

  private:
    // Trace lines, time-out, progress post and failure of one result.
    void Record(const DispatchResult& result);
    DispatchResult Answer(CReplyDispatcher& dispatcher, COrderQueue& queue,
                          const DispatchResult& asked);
};

// The dispatcher driven as the link worker drives it, `host` in the
// dialog's place.
class DrivenDispatcher : public CReplyDispatcher {
  public:
    explicit DrivenDispatcher(FakeHost& host) : m_host(host) {}
    // OnReceive, and its result carried out by the host; the result's code.
    int Receive(COrderQueue& queue, CExchangeLog& log, const std::uint8_t* bytes, int length) {
        return m_host.CarryOut(*this, queue, OnReceive(queue, log, bytes, length));
    }

  private:
    FakeHost& m_host;
};

// The bytes a step sends, as a string.
std::string SendOf(const COrderObj& step);
// The send strings of every step in a queue.
std::vector<std::string> Sends(const COrderQueue& queue);
// Hands `reply` to the dispatcher as the worker does.
int Feed(DrivenDispatcher& dispatcher, COrderQueue& queue, const std::string& reply);
// Bytes given as a list of values.
std::string Bytes(std::initializer_list<int> values);
// `n` pseudo-random bytes, the same for the same seed.
std::vector<std::uint8_t> Pattern(int n, unsigned seed = 7);
// The sector layout of a CPU whose last sector is `last`.
CSectorLayout Layout(int last);
