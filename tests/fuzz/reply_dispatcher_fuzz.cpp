// Bytes from the serial line into the reply dispatcher: an entry sequence
// followed by a programming queue, fed with replies cut from the input.
// Nothing may crash, read out of bounds or loop without end.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/UserMessage.h"
#include "protocol/IspEntry.h"
#include "protocol/Programming.h"
#include "protocol/ReplyDispatcher.h"

namespace {

// The run's answers to the dispatcher's asks, chosen by the first input byte,
// given as the link worker gives them.
class Host {
  public:
    explicit Host(std::uint8_t flags) : m_flags(flags) {}
    // The result carried out; its code, or the code of the ask's finish.
    int CarryOut(CReplyDispatcher& dispatcher, COrderQueue& queue, const DispatchResult& result) {
        const DispatchResult done = Answer(dispatcher, queue, result);
        if (done.failure != DispatchResult::kNoFailure) ended = true;
        return done.code;
    }
    bool ended = false;

  private:
    DispatchResult Answer(CReplyDispatcher& dispatcher, COrderQueue& queue,
                          const DispatchResult& asked) {
        switch (asked.ask) {
            case DispatchAsk::kChooseImage:
                return dispatcher.FinishModelRead(
                    queue, {((m_flags >> 2) & 1) == 0 ? ModelReadAnswer::Next::kGoOn
                                                      : ModelReadAnswer::Next::kNoImage,
                            static_cast<std::uint8_t>(m_flags & 1),
                            static_cast<std::uint8_t>((m_flags >> 1) & 1)});
            case DispatchAsk::kIdentifyCpu:
                return dispatcher.FinishPartId(queue, ((m_flags >> 3) & 1) == 0);
            case DispatchAsk::kTakeAnswer:
                return dispatcher.FinishQuery(queue, true);
            case DispatchAsk::kNone:
                break;
        }
        return asked;
    }
    std::uint8_t m_flags;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    Host host(data[0]);
    platform::UserMessage error;
    CReplyDispatcher dispatcher;
    COrderQueue queue;
    CExchangeLog log;
    IspEntryOptions options;
    options.ispCommand = (data[1] & 1) != 0;
    dispatcher.SetProgressTotal(BuildFirstEntry(queue, options, error));
    CSectorLayout layout;
    layout.SetupSectorLayout((data[1] & 2) ? 10 : 29);
    std::vector<std::uint8_t> image(1024, 0x5A);
    CProgrammingQueue(queue, layout).WriteToSector(image.data(), 1024, 4096, 1);

    // Replies are the runs between 0xFE bytes; each is handed over alone
    // and, when not accepted, again with the next appended, as the worker does.
    std::vector<std::uint8_t> received;
    int resends = 0;
    for (std::size_t i = 2; i <= size && !host.ended && !queue.empty(); ++i) {
        if (i < size && data[i] != 0xFE) {
            received.push_back(data[i]);
            continue;
        }
        if (received.empty()) continue;
        const std::size_t before = queue.size();
        const int result = host.CarryOut(
            dispatcher, queue,
            dispatcher.OnReceive(queue, log, received.data(), static_cast<int>(received.size())));
        if (result == 1 || received.size() >= 1024) received.clear();
        if (queue.size() > before && ++resends > 64) break;  // a resend without end is allowed
    }
    return 0;
}
