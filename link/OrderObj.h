#pragma once
// One step of a command queue: what it is (m_kind), the bytes to send, how
// its reply is recognised and the flags that the link worker and the reply
// dispatcher read. Plain fixed-size fields; nothing owned.
//
// Names kept from the product's first version:
//   COrderObj     a queue step ("order" = one command to the PLC or bootloader)
//   m_send        the bytes the step writes to the line (not a flag)
//   m_expect      the reply text that completes it
//   m_data        the raw bytes a data line carries, UU-encoded in m_send
//   m_bBinary     the step is a binary PLC frame: its reply is read as a frame
#include <array>
#include <cstdint>
#include <memory>

#include "link/StepKind.h"

class COrderObj {
  public:
    COrderObj() = default;
    virtual ~COrderObj() = default;

    // A new step with every field copied except m_nReplyLines, which keeps
    // the constructor's 1 (the product's behaviour; see the .cpp).
    virtual std::unique_ptr<COrderObj> Clone() const;
    // 1 when the reply answers this step, 0 when it does not.
    virtual int MatchReply(const std::uint8_t* reply, int length);
    // m_expect := "0" for a flash command, then "OK" when m_bExpectOK.
    virtual void SetDefaultExpect();
    // 1 for a prepare, erase, copy or RAM load (see IsFlashCommand(StepKind)).
    virtual int IsFlashCommand() const;

    // Status rule: success when the text after the first CR (and one LF
    // right after it) begins with "0", "OK", or "1" with m_bAcceptOne.
    bool FindStatus(const std::uint8_t* reply, int length) const;

    void SetData(const std::uint8_t* data, int length);  // 0 < length < 1024
    int GetData(std::uint8_t* buffer, int* length) const;

    // Convenience for builders: sets m_send/m_nSendLen from bytes or text.
    void SetSend(const std::uint8_t* data, int length);
    void SetSendText(const char* text);
    void SetExpect(const char* text);

    StepKind m_kind = StepKind::kUntyped;
    int m_nSendLen = 0;
    // What a step sends fits the link worker's 260-byte transmit buffer; a
    // full-size array here would make a 512 KB programming queue 10 MB larger.
    std::array<std::uint8_t, 260> m_send{};
    std::array<char, 48> m_expect{};
    int m_nReplyLines = 1;
    std::array<std::uint8_t, 1024> m_data{};
    int m_nDataLen = 0;
    int m_bExpectOK = 0;
    std::uint8_t m_station = 0;
    int m_bBinary = 0;
    // Dropped from the queue when the model reply names no old type (no
    // builder sets it today; the dispatcher still honours it).
    int m_bDropOnModel = 0;
    int m_bAcceptOne = 0;
    int m_bEchoSeen = 0;
    int m_echoGroup = 0;
    int m_bEchoFilter = 0;
    int m_bWaitReply = 1;
    // Behind a StepKind::kSectorBlankCheck: erases that sector, dropped when
    // the check finds it blank.
    int m_bEraseIfNotBlank = 0;
    // The answer is longer than the link's reply limit (a memory read): the
    // worker collects it as read, and the dispatcher decides when it is whole.
    int m_bRawReply = 0;
};

#include <list>
// A step queue (its head is the current step) or the exchange log.
using COrderQueue = std::list<std::unique_ptr<COrderObj>>;
