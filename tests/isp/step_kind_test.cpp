// Every step a builder makes says what it is, and says it right: the kind
// agrees with the command the step sends. A step left untyped or typed as
// another command would be handled as the wrong one (a copy taken for a data
// line, a probe that never drops the preamble).
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "protocol/IspEntry.h"
#include "protocol/IspQuery.h"
#include "protocol/Programming.h"
#include "tests/isp/IspTest.h"

namespace {

// The kind the bytes a step sends stand for.
StepKind KindOfCommand(const COrderObj& step) {
    const std::string send = SendOf(step);
    if (step.m_bBinary) {
        const std::uint8_t command = send.size() >= 2 ? static_cast<std::uint8_t>(send[1]) : 0;
        return command == 0x42   ? StepKind::kPlcStop
               : command == 0x40 ? StepKind::kPlcReadModel
               : command == 0xAC ? StepKind::kPlcEnterIsp
                                 : StepKind::kUntyped;
    }
    if (send.empty()) return StepKind::kPause;
    if (step.m_nDataLen > 0) return StepKind::kDataLine;
    if (send == "?\r\n") return step.m_kind;  // which probe: checked by the entry tests
    if (send == "\x1B") return StepKind::kEscape;
    if (send == "Synchronized\r\n") return StepKind::kSynchronized;
    if (send == "OK\r\n") return StepKind::kReadAcknowledge;
    if (send == "11000\r\n") return StepKind::kCrystal;
    if (std::isdigit(static_cast<unsigned char>(send[0]))) return StepKind::kChecksum;
    const struct {
        char letter;
        StepKind kind;
    } letters[] = {
        {'U', StepKind::kUnlock},       {'J', StepKind::kPartId},  {'K', StepKind::kBootCode},
        {'N', StepKind::kSerialNumber}, {'P', StepKind::kPrepare}, {'E', StepKind::kErase},
        {'W', StepKind::kWriteToRam},   {'C', StepKind::kCopy},    {'M', StepKind::kCompare},
        {'R', StepKind::kReadMemory},   {'G', StepKind::kGo},
    };
    for (const auto& l : letters)
        if (send[0] == l.letter) return l.kind;
    if (send[0] == 'I')  // a question, or the check before a write that erases behind it
        return step.m_nReplyLines == 1 ? StepKind::kBlankCheck : StepKind::kSectorBlankCheck;
    return StepKind::kUntyped;
}

void ExpectTyped(const COrderQueue& queue) {
    ASSERT_FALSE(queue.empty());
    int i = 0;
    for (const auto& step : queue) {
        SCOPED_TRACE("step " + std::to_string(i++) + ": " + SendOf(*step));
        EXPECT_NE(step->m_kind, StepKind::kUntyped);
        EXPECT_EQ(step->m_kind, KindOfCommand(*step));
    }
}

TEST(StepKind, EveryBuiltStepIsTypedAsTheCommandItSends) {
    platform::UserMessage error;
    for (auto build : {BuildFirstEntry, BuildRepeatEntry, BuildPlainEntry, BuildResetEntry}) {
        COrderQueue queue;
        ASSERT_GT(build(queue, IspEntryOptions{}, error), 0);
        ExpectTyped(queue);
    }
    COrderQueue entry;
    BuildFirstEntry(entry, IspEntryOptions{}, error);
    EXPECT_EQ(entry.front()->m_kind, StepKind::kSyncProbe);
    BuildRepeatEntry(entry, IspEntryOptions{}, error);
    EXPECT_EQ(entry.front()->m_kind, StepKind::kSyncProbeInBootloader);

    // Programming with every kind of step: blank checks and the erases behind
    // them, RAM loads in 1 KB and 4 KB blocks, compares; and a read-back.
    const std::vector<std::uint8_t> image = Pattern(9000);
    const CProgrammingQueue::SectorImageSource source{
        [&image](std::uint8_t* buffer, std::uint32_t* address, int sector) {
            if (sector > 2) return 0;
            std::copy(image.begin() + sector * 3000, image.begin() + (sector + 1) * 3000, buffer);
            *address = static_cast<std::uint32_t>(sector) * 4096;
            return 3000;
        },
        [](int sector) { return sector <= 2; }};
    for (int last : {29, 10}) {
        for (bool large : {false, true}) {
            SCOPED_TRACE(std::to_string(last) + (large ? " large" : ""));
            COrderQueue queue;
            CProgrammingQueue programming(queue, Layout(last));
            programming.SetVerify(true);
            programming.SetLargeBlocks(large);
            ASSERT_EQ(programming.BuildProgrammingQueue(source, true, {}), 1);
            ExpectTyped(queue);
        }
    }
    COrderQueue queue;
    queue.push_back(BootCodeQuery());
    queue.push_back(SerialNumberQuery());
    queue.push_back(BlankCheckQuery(0, 29));
    AppendReadMemory(queue, 0, 1000);
    ExpectTyped(queue);
}

}  // namespace
