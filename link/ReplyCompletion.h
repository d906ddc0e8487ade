#pragma once
// The reply accumulator of the link (CCommunicationObj): bytes read from
// the port in use are collected here until they form one complete reply, a
// text reply of a given number of lines or a binary frame whose CRC checks
// out.
#include <array>
#include <cstdint>

constexpr int kChunkSize = 260;       // the link's buffer for one read from the port
constexpr int kReplyCapacity = 1024;  // the accumulator
constexpr int kReplyLimit = 250;      // replies this long or longer are dropped
// The link reads at most this many bytes from a port at a time, so that a
// chunk is always one the completion logic accepts (< 260); what else is
// queued waits for the next read.
constexpr int kMaxChunkRead = kChunkSize - 1;

// The completion rule over `len` bytes of `reply`. `lineScratch` (at least
// kReplyCapacity bytes) is the work area for counting line ends.
// `linesHandedOn` counts the line ends of the parts of the same reply that
// were already delivered: the reader keeps those parts and joins what
// follows to them, so they count towards `nReplyLines`. Sets *n to the
// reported length (0 unless the rule sets it).
bool IsReplyComplete(const std::uint8_t* reply, int len, int bBinary, int nReplyLines,
                     int linesHandedOn, std::uint8_t* lineScratch, int* n);

class CReplyAccumulator {
  public:
    // Empties the accumulator and zero-fills it: a new reply begins.
    void Empty();

    // Appends one chunk and applies the completion rule. A complete reply
    // shorter than kReplyLimit is copied to `buffer` (at least kReplyLimit
    // bytes), *len is set and its length returned; a lone "?" gives 0 and
    // delivers nothing. Everything else returns -1: more bytes expected, or
    // the reply was too long and was dropped. A chunk that no longer fits
    // behind the bytes collected drops them and itself (a reply that long can
    // never be delivered), so nothing is written past the accumulator.
    int Append(const std::uint8_t* chunk, int chunkLen, int bBinary, int nReplyLines,
               std::uint8_t* buffer, int* len);

    bool IsReplyComplete(int bBinary, int nReplyLines, int* n);

    std::array<std::uint8_t, kReplyCapacity> m_reply{};
    int m_replyLen = 0;
    std::array<std::uint8_t, kReplyCapacity> m_lineScratch{};
    // Line ends already delivered of the reply being collected. A reply may
    // be delivered in parts (a CR at the end of a read counts as a line end
    // while its LF is still on the way); the rest of it completes at its
    // next line end rather than waiting for all its lines a second time.
    int m_linesHandedOn = 0;

  private:
    // Empties the bytes after a delivery; the reply goes on.
    void HandOn(int n);
};
