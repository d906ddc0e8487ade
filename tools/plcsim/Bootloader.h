#pragma once
// The LPC ISP bootloader: autobaud and synchronisation, echo, return codes,
// unlock, identification, RAM writes as UU lines with checksums, prepare,
// erase, copy (flash bits only go from 1 to 0), read, compare, blank check
// and go.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Cpu.h"
#include "Flash.h"
#include "Options.h"

namespace plcsim {

class Line;

class Bootloader {
  public:
    Bootloader(const Options& options, const Cpu& cpu, Line& line, Flash& flash);

    // Power-on: unsynchronised (or synchronised with --synchronized), locked,
    // echo on, nothing prepared, RAM cleared. The flash keeps its contents.
    void Reset(bool synchronized);
    // Takes received bytes; echo and replies are appended to *out.
    void Feed(const std::uint8_t* data, int len, std::string* out);
    bool Running() const { return m_stage == Stage::Running; }

    // Where Go sent the CPU, and in which instruction set.
    std::uint32_t GoAddress() const { return m_goAddress; }
    bool GoThumb() const { return m_goThumb; }

  private:
    enum class Stage {
        WaitQuestion,
        WaitSynchronized,
        WaitCrystal,
        Command,
        WriteData,
        ReadData,
        Running
    };

    void OnLine(const std::string& line, std::string* out);
    void Execute(const std::string& line, std::string* out);

    // One command line: its words, and the decimal arguments after the letter.
    struct Request {
        std::vector<std::string> words;
        std::vector<long long> a;
    };
    using Handler = bool (Bootloader::*)(const Request&, std::string*);
    struct CommandEntry {
        char letter;
        int argCount;
        Handler run;
    };
    static const CommandEntry kCommands[];
    bool Unlock(const Request& r, std::string* out);
    bool SetEcho(const Request& r, std::string* out);
    bool SetBaudRate(const Request& r, std::string* out);
    bool ReadPartId(const Request& r, std::string* out);
    bool ReadBootCode(const Request& r, std::string* out);
    bool ReadSerialNumber(const Request& r, std::string* out);
    bool WriteToRam(const Request& r, std::string* out);
    bool ReadMemory(const Request& r, std::string* out);
    bool PrepareSectors(const Request& r, std::string* out);
    bool EraseSectors(const Request& r, std::string* out);
    bool BlankCheck(const Request& r, std::string* out);
    bool CopyToFlash(const Request& r, std::string* out);
    bool Compare(const Request& r, std::string* out);
    bool Go(const Request& r, std::string* out);

    void OnDataLine(const std::string& line, std::string* out);
    void OnReadAck(const std::string& line, std::string* out);
    void SendReadBlock(std::string* out);
    // The echo of one received byte, and of the LF of a CR LF, as this boot
    // ROM mirrors them.
    void EchoByte(char c, std::string* out);
    void EchoLfOfCrLf(std::string* out);

    const Options& m_options;
    const Cpu& m_cpu;
    Line& m_line;
    Flash& m_flash;
    Stage m_stage = Stage::WaitQuestion;
    bool m_echo = true;
    bool m_locked = true;
    std::string m_lineText;
    bool m_lastWasCr = false;
    long m_echoCount = 0;
    bool m_failNextCommand = false;

    // Write to RAM in progress.
    std::uint32_t m_wAddress = 0;
    std::uint32_t m_wRemaining = 0;
    std::vector<std::uint8_t> m_wPending;
    int m_wLines = 0;
    bool m_wExpectSum = false;
    long m_checksumsSeen = 0;
    std::uint32_t m_goAddress = 0;
    bool m_goThumb = false;
    // Code read protection found in the flash at power-on: no compare or read.
    bool m_readProtected = false;
    std::mt19937 m_rng;

    // Read memory in progress.
    std::uint32_t m_rAddress = 0;
    std::uint32_t m_rRemaining = 0;
    std::uint32_t m_rBlock = 0;
};

}  // namespace plcsim
