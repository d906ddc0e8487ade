#pragma once
// What an update run learned about its PLC, kept for reports: the model the
// PLC firmware named and the CPU the bootloader identified. The worker writes
// these while the run goes on; a front end reads them once the run is over.
#include <cstdint>
#include <mutex>
#include <string>

struct RunFacts {
    bool modelRead = false;  // the PLC answered the read-model request
    int modelCode = 0;       // numeric code (0 when the PLC sent a name)
    std::string modelName;   // as sent, or looked up from the code
    int firmwareVersion = 0;
    int hardwareVersion = 0;
    bool cpuRead = false;  // the bootloader answered the part identification
    std::uint32_t partId = 0;
};

class CRunFactsStore {
  public:
    void Clear() { Set({}); }
    void Set(const RunFacts& facts) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_facts = facts;
    }
    template <typename Fn>
    void Update(Fn change) {
        std::lock_guard<std::mutex> guard(m_mutex);
        change(m_facts);
    }
    RunFacts Get() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_facts;
    }

  private:
    mutable std::mutex m_mutex;
    RunFacts m_facts;
};
