// The link against the device simulator in its own process, with replies
// cut into single bytes: the completion rule must still deliver each reply
// whole, through either port, opened by port number via ports/comN.
#include <gtest/gtest.h>

#include "SerialHelpers.h"
#include "link/CommunicationObj.h"
#include "link/ReplyCompletion.h"
#include "platform/PortAddress.h"

namespace {

std::string Exchange(CCommunicationObj& link, const std::string& send, int binary, int lines) {
    link.SetBinaryReply(binary);
    EXPECT_EQ(1, link.Send(reinterpret_cast<const std::uint8_t*>(send.data()),
                           static_cast<int>(send.size())));
    link.SetReplyLines(lines);
    std::uint8_t buffer[kReplyLimit];
    int len = 0;
    const long long deadline = serialtest::NowMs() + 10000;
    while (serialtest::NowMs() < deadline) {
        if (link.Receive(buffer, &len) >= 1)
            return std::string(reinterpret_cast<char*>(buffer), len);
    }
    return "(no reply)";
}

TEST(SimulatorLink, RepliesSplitAtEveryByte) {
    for (int useFast : {1, 0}) {
        SCOPED_TRACE(useFast);
        const serialtest::Scratch scratch("sim" + std::to_string(useFast));
        const std::string folder = scratch.Path();
        // Binary frames are held back until their CRC checks.
        {
            serialtest::Simulator sim({"--split", "byte", "--split-pause", "7", "--ports-dir",
                                       folder, "--com", "5", "--model-name", "ZAN-18AC-R"});
            CCommunicationObj link(useFast != 0, nullptr);
            ASSERT_TRUE(link.Open(platform::ResolvePort(5, "", folder), {115200, 'N', 8, 1}));
            EXPECT_EQ(std::string("\x01\x42\x00\x10\xA0", 5),
                      Exchange(link, std::string("\x01\x42\x00\x10\xA0", 5), 1, 1));
            const std::string model = Exchange(link, std::string("\x01\x40\x01\xD0", 4), 1, 1);
            EXPECT_EQ(23u, model.size());
            EXPECT_EQ("ZAN-18AC-R", model.substr(6, 10));
        }
        // Text: a CR at the end of a chunk is a line end, so a reply cut right
        // after its last CR is delivered there; its LF comes as a piece of its
        // own and opens the next reply (unless the library port's buffer
        // clearing before the next write drops it first).
        {
            serialtest::Simulator sim({"--start", "bootloader", "--split", "byte", "--split-pause",
                                       "7", "--ports-dir", folder, "--com", "6"});
            CCommunicationObj link(useFast != 0, nullptr);
            ASSERT_TRUE(link.Open(platform::ResolvePort(6, "", folder), {115200, 'N', 8, 1}));
            auto text = [&](const std::string& send, int lines) {
                std::string reply = Exchange(link, send, 0, lines);
                if (!reply.empty() && reply.front() == '\n') reply.erase(0, 1);
                // Whether the LF of the last line made it in depends on when
                // the port was read; either way nothing else may differ.
                if (!reply.empty() && reply.back() == '\n') reply.pop_back();
                return reply;
            };
            EXPECT_EQ("Synchronized\r", text("?", 1));
            // The LPC1768 echoes the CR of a CR LF alone.
            EXPECT_EQ("Synchronized\rOK\r", text("Synchronized\r\n", 2));
            EXPECT_EQ("11000\rOK\r", text("11000\r\n", 2));
            EXPECT_EQ("J\r0\r\n637615927\r", text("J\r\n", 3));
            EXPECT_EQ("P 0 29\r0\r", text("P 0 29\r", 2));
        }
    }
}

}  // namespace
