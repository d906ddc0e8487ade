#pragma once
// What the network port tests share: a trace channel that keeps its texts.
#include <memory>
#include <string>

#include "config/TraceChannel.h"
#include "platform/TraceTransport.h"

namespace nettest {

class TraceText : public platform::ITraceTransport {
  public:
    explicit TraceText(std::shared_ptr<std::string> text) : m_text(std::move(text)) {}
    bool Connect() override { return true; }
    bool Write(const char* data, std::size_t length) override {
        m_text->append(data, length);
        return true;
    }
    void Close() override {}

  private:
    std::shared_ptr<std::string> m_text;
};

// A trace channel, open, whose texts collect in *text.
struct RecordedTrace {
    std::shared_ptr<std::string> text = std::make_shared<std::string>();
    CTraceChannel channel{std::make_unique<TraceText>(text)};
    RecordedTrace() { channel.OpenTrace("net"); }
    bool Has(const std::string& what) const { return text->find(what) != std::string::npos; }
};

}  // namespace nettest
