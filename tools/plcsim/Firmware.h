#pragma once
// The PLC firmware's side of the line: binary command frames for one station,
// CRC-16/MODBUS protected: stop (0x42), read model information (0x40) and
// enter ISP (0xAC, acknowledged, then a restart into the bootloader).
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Options.h"

namespace plcsim {

class Firmware {
  public:
    enum class Event { None, EnterIsp, PowerCycle };

    Firmware(const Options& options, std::mt19937& rng) : m_options(options), m_rng(rng) {}

    // Takes received bytes; replies are appended to *out. Returns what the
    // device must do after the reply has gone out.
    Event Feed(const std::uint8_t* data, int len, std::string* out);
    // A power-up: no input, the program runs.
    void Reset() {
        m_input.clear();
        m_stopped = false;
    }
    // The flash the firmware reads its version from (--fw-version-at).
    void SetFlash(const std::vector<std::uint8_t>* flash) { m_flash = flash; }

    // The model-information reply's bytes after the station and command.
    std::vector<std::uint8_t> ModelInformation() const;

  private:
    int Version() const;
    Event HandleFrame(const std::uint8_t* frame, int len, std::string* out);
    void Reply(std::vector<std::uint8_t> frame, std::string* out);

    const Options& m_options;
    std::mt19937& m_rng;
    std::vector<std::uint8_t> m_input;
    const std::vector<std::uint8_t>* m_flash = nullptr;
    int m_framesSeen = 0;
    int m_repliesSent = 0;
    bool m_stopped = false;  // a stop frame has stopped the program
};

}  // namespace plcsim
