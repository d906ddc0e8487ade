#pragma once
// The exchange log of a run: every block sent and every reply received, as
// bytes with their direction. It keeps only the bytes, not a full step
// object per block, so a long run stays small.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "link/StepKind.h"

class CExchangeLog {
  public:
    struct Entry {
        bool sent;  // true: written to the port; false: received
        std::vector<std::uint8_t> bytes;
        StepKind kind;  // of the step that sent them; kUntyped for what was received
    };

    void Add(bool sent, const std::uint8_t* data, int length, StepKind kind = StepKind::kUntyped) {
        if (data == nullptr || length <= 0) return;
        m_entries.push_back(Entry{sent, std::vector<std::uint8_t>(data, data + length), kind});
    }
    void clear() { m_entries.clear(); }
    bool empty() const { return m_entries.empty(); }
    std::size_t size() const { return m_entries.size(); }
    const Entry& operator[](std::size_t i) const { return m_entries[i]; }

  private:
    std::vector<Entry> m_entries;
};
