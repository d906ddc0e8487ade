#pragma once
// The lines of a bootloader's reply, split in one place. An answer begins
// with the echo of the command and every line ends at CR; boot ROMs send a
// line end as CR, CR LF or CR LF LF. The readers of a reply rely on slightly
// different rules (where an echo may begin, where a line ends); each rule is
// a function here, named for what it finds.
#include <cstdint>
#include <string>
#include <vector>

// Where the line after a reply's first line (the bootloader's echo) begins:
// past its CR and any LF after it. `end` when there is no CR.
const std::uint8_t* AfterEchoLine(const std::uint8_t* reply, const std::uint8_t* end);

// Whether a reply already holds a status: a non-empty line ended by CR
// after the echo line.
bool HasStatusLine(const std::uint8_t* reply, int length);

// The length of a command's text without its line end (the part the
// bootloader echoes before its CR).
int EchoedLength(const std::uint8_t* command, int length);

// Where the answer to a text command begins. An answer starts with the echo
// of the command, never with a line end: leading CR and LF bytes are the end
// of an answer delivered before its last line end, and a status line before
// the echo is the late answer of the command before (or noise). So: the last
// echo of the command followed by CR, else the first byte that is no line
// end; `length` when the bytes are line ends only. A command with control
// bytes in its text is not looked for.
int AnswerStart(const std::uint8_t* reply, int length, const std::uint8_t* command,
                int commandLength);

// The last echo of `command` (its first `n` bytes) that begins a line and is
// followed by CR; the same text inside another line does not count. -1 when
// there is none.
int LastEchoAtLineStart(const std::uint8_t* reply, int length, const std::uint8_t* command, int n);

// Whether the reply is the echo of `command` (followed by CR) and nothing
// after it but line ends: the bootloader took the command in without
// answering it, as it takes every line while it waits for a RAM load's data.
bool IsEchoAlone(const std::uint8_t* reply, int length, const std::uint8_t* command,
                 int commandLength);

// The complete lines of a reply, each without its CR; a line still being
// received (no CR yet) is left out. Every LF is left out: boot ROMs end a
// line with CR, CR LF or CR LF LF, and no answer has an LF in its text.
std::vector<std::string> ReplyLines(const std::uint8_t* reply, int length);

// The next echo line of data lines sent ahead, from `from` on: line ends
// before it are skipped; the line ends at CR or LF, with an LF right after a
// CR taken along. [*start, *end) is the line; false when none is complete.
bool NextEchoLine(const std::uint8_t* bytes, int from, int length, int* start, int* end);

// Where the line after the first CR LF at or after `from` begins; -1 when
// there is no CR LF there or nothing follows it.
int AfterFirstCrLf(const std::uint8_t* reply, int length, int from);

// The last line end of a reply as the completion rule counts it: an LF right
// after a CR, or a CR not followed by LF (a CR as the last byte counts). Its
// index, or -1 when the reply has none.
int LastLineEnd(const std::uint8_t* reply, int length);
