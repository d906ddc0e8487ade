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

class Host : public IDispatchHost {
  public:
    explicit Host(std::uint8_t flags) : m_flags(flags) {}
    void PostStatus(int, long) override {}
    void EndRunWithFailure(int) override { ended = true; }
    int ChooseImageForModel(const std::uint8_t*, int, const std::uint8_t*, int,
                            std::uint8_t* oldType, std::uint8_t* ispErase) override {
        *oldType = m_flags & 1;
        *ispErase = (m_flags >> 1) & 1;
        return (m_flags >> 2) & 1;
    }
    void SetModelIndex(int) override {}
    void ApplyModelSelection() override {}
    bool LoadImageForRun() override { return ((m_flags >> 3) & 1) == 0; }
    void SetStepTimeout(int) override {}
    void Trace(const char*) override {}
    bool ended = false;

  private:
    std::uint8_t m_flags;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    Host host(data[0]);
    platform::UserMessage error;
    CReplyDispatcher dispatcher(host);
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
        const int result =
            dispatcher.OnReceive(queue, log, received.data(), static_cast<int>(received.size()));
        if (result == 1 || received.size() >= 1024) received.clear();
        if (queue.size() > before && ++resends > 64) break;  // a resend without end is allowed
    }
    return 0;
}
