// Resends of RAM loads whose checksum the bootloader rejects, and whole
// programming queues played against a bootloader model through the link's
// real reply accumulator, with replies split at every byte position.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "IspTest.h"
#include "link/ReplyCompletion.h"
#include "link/UuEncode.h"
#include "protocol/IspEntry.h"
#include "protocol/IspQuery.h"
#include "protocol/Programming.h"

namespace {

using Strings = std::vector<std::string>;

// The bootloader's side of a programming run: echo, return codes, UU lines
// with checksums answered OK or RESEND, RAM and flash. Anything a real
// bootloader would not take in its state is recorded as an error.
class Bootloader {
  public:
    explicit Bootloader(std::set<int> resendChecksums) : m_resend(std::move(resendChecksums)) {}

    // One block from the host; returns everything the bootloader sends back.
    std::string Take(const std::string& bytes) {
        std::string line = bytes;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (m_loading) return bytes + Load(line);
        std::istringstream in(line);
        char command = 0;
        in >> command;
        long a = 0, b = 0, c = 0;
        in >> a >> b >> c;
        switch (command) {
            case 'P':
            case 'E':
            case 'U':
                return bytes + "0\r\n";
            case 'W':
                m_loading = true;
                m_ram = static_cast<std::uint32_t>(a);
                m_count = static_cast<int>(b);
                m_block.clear();
                m_lines.clear();
                return bytes + "0\r\n";
            case 'C':
                for (long i = 0; i < c; ++i) {
                    auto it = ram.find(static_cast<std::uint32_t>(b + i));
                    if (it == ram.end()) {
                        errors.push_back("copy of RAM never loaded: " + line);
                        break;
                    }
                    flash[static_cast<std::uint32_t>(a + i)] = it->second;
                }
                return bytes + "0\r\n";
            default:
                errors.push_back("not a command: " + line);
                return bytes + "1\r\n";
        }
    }

    std::map<std::uint32_t, std::uint8_t> ram, flash;
    Strings errors;
    int checksums = 0;

  private:
    std::string Load(const std::string& line) {
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
            ++checksums;
            long sum = 0;
            for (std::uint8_t v : m_lines) sum += v;
            if (m_resend.count(checksums) || sum != std::stol(line)) {
                m_lines.clear();
                return "RESEND\r\n";
            }
            m_block.insert(m_block.end(), m_lines.begin(), m_lines.end());
            m_lines.clear();
            if (static_cast<int>(m_block.size()) >= m_count) {
                for (int i = 0; i < m_count; ++i)
                    ram[m_ram + static_cast<std::uint32_t>(i)] = m_block[i];
                m_loading = false;
            }
            return "OK\r\n";
        }
        // A UU line: length character, then groups of four.
        const int n = line.empty() ? 0 : (line[0] - 0x20) & 0x3F;
        if (n < 1 || line.size() < 1 + static_cast<std::size_t>((n + 2) / 3 * 4)) {
            errors.push_back("bad data line: " + line);
            return "";
        }
        auto v = [&line](std::size_t i) { return (line[i] - 0x20) & 0x3F; };
        for (int i = 0; i < n; ++i) {
            const std::size_t g = 1 + static_cast<std::size_t>(i / 3) * 4;
            const int bits[3] = {v(g) << 2 | v(g + 1) >> 4, (v(g + 1) & 15) << 4 | v(g + 2) >> 2,
                                 (v(g + 2) & 3) << 6 | v(g + 3)};
            m_lines.push_back(static_cast<std::uint8_t>(bits[i % 3]));
        }
        if (static_cast<int>(m_block.size() + m_lines.size()) > m_count) {
            errors.push_back("more data than the write announced");
        }
        return "";
    }

    std::set<int> m_resend;
    bool m_loading = false;
    std::uint32_t m_ram = 0;
    int m_count = 0;
    std::vector<std::uint8_t> m_block, m_lines;
};

// The link worker's part: send the head step, read the bootloader's bytes in
// chunks of `chunk` bytes through the link's accumulator, hand each delivered
// reply (appended to what the step received before) to the dispatcher.
// Bytes not read when the next step goes out stay on the line for it. With
// `timeouts`, a step whose answer never completes is sent again, up to three
// sends, as the worker does after its time-out; they are counted there.
template <typename Device>
void RunLink(COrderQueue& queue, DrivenDispatcher& dispatcher, Device& boot, std::size_t chunk,
             int* timeouts = nullptr) {
    CReplyAccumulator link;
    CExchangeLog log;
    std::string line;
    const COrderObj* last = nullptr;
    int sendsOfStep = 0;
    for (int sends = 0; !queue.empty(); ++sends) {
        ASSERT_LT(sends, 20000) << "no end";
        const COrderObj& step = *queue.front();
        sendsOfStep = &step == last ? sendsOfStep + 1 : 1;
        last = &step;
        ASSERT_LE(sendsOfStep, 3) << "given up on " << SendOf(step);
        const int binary = step.m_bBinary, lines = step.m_nReplyLines;
        const std::string sent = SendOf(step);
        link.Empty();
        line += boot.Take(sent);
        if (!step.m_bWaitReply) {
            queue.pop_front();  // dropped unread on the worker's next tick
            continue;
        }
        std::string received;
        for (int result = -1; result != 1;) {
            if (line.empty() && timeouts != nullptr) {
                ++*timeouts;
                break;
            }
            ASSERT_FALSE(line.empty())
                << "no complete answer for " << sent << " after " << received;
            const std::string part = line.substr(0, chunk);
            line.erase(0, chunk);
            if (step.m_bRawReply) {
                // A memory read is collected as read, as the worker does.
                received += part;
                result = dispatcher.Receive(queue, log,
                                            reinterpret_cast<const std::uint8_t*>(received.data()),
                                            static_cast<int>(received.size()));
                continue;
            }
            std::uint8_t reply[kReplyLimit];
            int length = 0;
            if (link.Append(reinterpret_cast<const std::uint8_t*>(part.data()),
                            static_cast<int>(part.size()), binary, lines, reply, &length) < 1) {
                continue;
            }
            received.append(reinterpret_cast<const char*>(reply), length);
            result = dispatcher.Receive(queue, log,
                                        reinterpret_cast<const std::uint8_t*>(received.data()),
                                        static_cast<int>(received.size()));
        }
    }
}

// A freshly reset bootloader through synchronisation and identification;
// it answers every line once, with its echo and the status line.
struct EntryBootloader {
    std::string Take(const std::string& bytes) {
        ++sends[bytes];
        if (bytes == "?\r\n") return "Synchronized\r\n";
        if (bytes == "\x1b") return "";
        if (bytes == "J\r\n") return bytes + "0\r\n637615927\r\n";
        if (bytes == "U 49288\r\n") return bytes + "0\r\n";
        if (bytes == "K\r\n") return bytes + "0\r\n4\r\n1\r\n";
        if (bytes == "N\r\n") return bytes + "0\r\n11\r\n22\r\n33\r\n4294967295\r\n";
        return bytes + "OK\r\n";
    }
    std::map<std::string, int> sends;
};

class RamLoad : public ::testing::Test {
  protected:
    int Reply(const std::string& bytes) { return Feed(dispatcher, queue, bytes); }
    // Accepts the head step with its echo and the bootloader's answer:
    // nothing for a data line, OK for a checksum, 0 for a command.
    void Accept() {
        ASSERT_FALSE(queue.empty());
        const COrderObj& step = *queue.front();
        const std::string status = step.m_nDataLen > 0 ? "" : step.m_bExpectOK ? "OK\r\n" : "0\r\n";
        ASSERT_EQ(Reply(SendOf(step) + status), 1) << SendOf(step);
    }

    FakeHost host;
    COrderQueue queue;
    DrivenDispatcher dispatcher{host};
};

}  // namespace

TEST_F(RamLoad, RejectedChecksumResendsTheSameLinesAndChecksum) {
    // 4096 bytes at L = 10: checksums after lines 20, 40, ...; the second is rejected.
    const std::vector<std::uint8_t> data = Pattern(4096, 5);
    CProgrammingQueue(queue, Layout(10)).WriteToSector2(data.data(), 4096, 0, 0, 0);
    for (int i = 0; i < 22; ++i) Accept();  // W, 20 lines and the first checksum
    Strings block;
    std::vector<int> replyLines;
    auto it = queue.begin();
    for (int i = 0; i < 21; ++i, ++it) {
        block.push_back(SendOf(**it));
        replyLines.push_back((*it)->m_nReplyLines);
    }
    EXPECT_EQ(replyLines.back(), 2);
    for (int i = 0; i < 20; ++i) Accept();
    ASSERT_EQ(SendOf(*queue.front()), block.back());

    const std::size_t before = queue.size();
    EXPECT_EQ(Reply(block.back() + "RESEND\r\n"), 1);
    ASSERT_EQ(queue.size(), before + 20);
    it = queue.begin();
    for (std::size_t i = 0; i < block.size(); ++i, ++it) {
        EXPECT_EQ(SendOf(**it), block[i]) << i;
        EXPECT_EQ((*it)->m_nReplyLines, replyLines[i]) << i;
        EXPECT_STREQ((*it)->m_expect.data(), i + 1 < block.size() ? "" : "OK");
    }
    EXPECT_TRUE(dispatcher.ResendList().empty());
}

TEST_F(RamLoad, ChecksumEchoWithoutVerdictWaits) {
    const std::vector<std::uint8_t> data = Pattern(4096, 6);
    CProgrammingQueue(queue, Layout(10)).WriteToSector2(data.data(), 4096, 0, 0, 0);
    for (int i = 0; i < 21; ++i) Accept();  // W and 20 lines
    const std::string sum = SendOf(*queue.front());
    const std::size_t before = queue.size();
    EXPECT_EQ(Reply(sum), -1);
    EXPECT_EQ(Reply("\n" + sum + "RES"), -1);
    EXPECT_EQ(queue.size(), before);
    EXPECT_EQ(Reply(sum + "OK\r"), 1);
    EXPECT_EQ(queue.size(), before - 1);
    EXPECT_GT(queue.front()->m_nDataLen, 0);
}

// Boot ROMs that leave out echo bytes, or add an LF to a CR LF, and a byte
// garbled on the way: the verdict still counts on a line of its own, and a
// line that is no verdict is waited past, never guessed at.
TEST_F(RamLoad, ChecksumVerdictBesideAnIncompleteEcho) {
    struct Case {
        const char* name;
        int dropDigit;  // the sum's echo loses this digit (-1: echo intact)
        const char* after;
        int result;
        int queueChange;  // -1 taken, +20 resent, 0 waiting
    };
    const Case cases[] = {
        {"echo short, OK", 0, "\rOK\r\n", 1, -1},
        {"echo short, RESEND", 1, "\rRESEND\r\n", 1, 20},
        {"echo short, verdict cut", 0, "\rOK", -1, 0},
        {"echo short, verdict garbled", 0, "\rOX\r\n", -1, 0},
        {"CR LF LF after the echo", -1, "\r\n\nOK\r\n", 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        COrderQueue steps;
        DrivenDispatcher fresh{host};
        const std::vector<std::uint8_t> data = Pattern(4096, 6);
        CProgrammingQueue(steps, Layout(10)).WriteToSector2(data.data(), 4096, 0, 0, 0);
        // W with its status, then 20 data lines with their echoes.
        ASSERT_EQ(Feed(fresh, steps, SendOf(*steps.front()) + "0\r\n"), 1);
        for (int i = 0; i < 20; ++i) ASSERT_EQ(Feed(fresh, steps, SendOf(*steps.front())), 1);
        std::string echo = SendOf(*steps.front());
        echo.pop_back();  // the sum's CR
        if (c.dropDigit >= 0) echo.erase(static_cast<std::size_t>(c.dropDigit), 1);
        const std::size_t before = steps.size();
        EXPECT_EQ(Feed(fresh, steps, echo + c.after), c.result);
        EXPECT_EQ(static_cast<int>(steps.size()) - static_cast<int>(before), c.queueChange);
    }
}

TEST_F(RamLoad, FailedRunLeavesNoResendStateForTheNextEntry) {
    const std::vector<std::uint8_t> data = Pattern(512, 8);
    CProgrammingQueue(queue, Layout(29)).WriteToSector2(data.data(), 512, 0, 0, 0);
    Accept();                                  // W
    Accept();                                  // the first line
    ASSERT_EQ(dispatcher.DataWriteFlag(), 1);  // the run ends here, in the middle of a load

    dispatcher.BeginIspEntry();
    EXPECT_EQ(dispatcher.DataWriteFlag(), 0);
    queue.clear();
    auto crystal = std::make_unique<COrderObj>();
    crystal->SetSendText("11000\r\n");
    crystal->SetExpect("OK");
    queue.push_back(std::move(crystal));
    queue.push_back(std::make_unique<COrderObj>());
    // An answer the crystal step does not accept leaves it waiting for its
    // time-out; it is not taken for a rejected checksum.
    EXPECT_EQ(Reply("11000\r\n5\r\n"), -1);
    EXPECT_EQ(Sends(queue).front(), "11000\r\n");
    EXPECT_EQ(queue.size(), 2u);
}

// The status lines of the one-line handshake steps arrive after their step
// is done and land in front of the next answer. Whatever the splits, no step
// may finish on another step's answer: the CPU is identified, and where the
// link cannot complete an answer the time-out's second send gets through.
TEST(EntryRun, EverySplitIdentifiesTheCpu) {
    for (std::size_t chunk : {1u, 2u, 3u, 4u, 5u, 8u, 260u}) {
        SCOPED_TRACE(chunk);
        FakeHost host;
        platform::UserMessage error;
        DrivenDispatcher dispatcher(host);
        COrderQueue queue;
        IspEntryOptions options;
        options.ispCommand = false;
        dispatcher.SetProgressTotal(BuildFirstEntry(queue, options, error));
        EntryBootloader boot;
        int timeouts = 0;
        RunLink(queue, dispatcher, boot, chunk, &timeouts);
        if (HasFatalFailure()) return;
        EXPECT_EQ(host.modelIndex, 9);
        EXPECT_EQ(host.traces, std::vector<std::string>{"CompareCPUID: ID = 0x26013F37,1768"});
        ASSERT_EQ(host.answers.size(), 2u);
        EXPECT_EQ(host.answers[0].first, StepKind::kBootCode);
        EXPECT_EQ(host.answers[0].second.values, (Strings{"4", "1"}));
        EXPECT_EQ(host.answers[1].first, StepKind::kSerialNumber);
        EXPECT_EQ(host.answers[1].second.values, (Strings{"11", "22", "33", "4294967295"}));
        EXPECT_LE(timeouts, 1);
        if (chunk == 260) {
            EXPECT_EQ(timeouts, 0);
        }
    }
}

// Whole programming queues against the bootloader model: every chunk size
// puts the chunk ends (and with them the early line ends of the link) at
// other bytes; some checksums are answered RESEND.
TEST(ProgrammingRun, FlashEqualsImageWhateverTheSplitsAndResends) {
    struct Case {
        int last;
        std::set<int> resend;
        bool large = false;  // 16 KB RAM loads and 4 KB copies
    };
    for (const Case& c : std::vector<Case>{{29, {}},
                                           {29, {1, 2, 3, 7}},
                                           {10, {2, 9}},
                                           {21, {4}},
                                           {29, {2, 5, 6}, true},
                                           {21, {}, true}}) {
        for (std::size_t chunk : {1u, 2u, 3u, 5u, 7u, 11u, 260u}) {
            SCOPED_TRACE("L=" + std::to_string(c.last) + (c.large ? " 4 KB" : "") +
                         " chunk=" + std::to_string(chunk));
            const CSectorLayout layout = Layout(c.last);
            const std::vector<std::uint8_t> zero = Pattern(100, 21), one = Pattern(1500, 22);
            CProgrammingQueue::SectorImageSource images{
                [&](std::uint8_t* buffer, std::uint32_t* address, int sector) {
                    const auto& bytes = sector == 0 ? zero : one;
                    std::copy(bytes.begin(), bytes.end(), buffer);
                    *address = sector == 0 ? 0 : 4096;
                    return static_cast<int>(bytes.size());
                },
                [](int sector) { return sector <= 1; }};
            FakeHost host;
            DrivenDispatcher dispatcher(host);
            COrderQueue queue;
            CProgrammingQueue programming(queue, layout);
            programming.SetLargeBlocks(c.large);
            ASSERT_EQ(programming.BuildProgrammingQueue(images, false, {}), 1);
            dispatcher.SetProgressTotal(static_cast<int>(queue.size()));
            Bootloader boot(c.resend);
            RunLink(queue, dispatcher, boot, chunk);
            if (HasFatalFailure()) return;

            EXPECT_EQ(boot.errors, Strings{});
            // Sector 1 as imaged, then erased bytes up to the copied blocks' end.
            const int copied = c.last == 10 || c.large ? 4096 : 2048;
            for (int i = 0; i < copied; ++i) {
                const std::uint8_t want = i < 1500 ? one[i] : 0xFF;
                ASSERT_EQ(boot.flash[4096 + static_cast<std::uint32_t>(i)], want) << i;
            }
            // Sector 0 in full; word 7 is the vector checksum (word 5 for L = 10).
            std::uint32_t sum = 0;
            const std::uint32_t checkWord = c.last == 10 ? 5 : 7;
            for (std::uint32_t i = 0; i < 4096; ++i) {
                const std::uint8_t b = boot.flash[i];
                const bool imaged = i / 4 != checkWord && i < 100;
                if (imaged || i >= 100) {
                    ASSERT_EQ(b, imaged ? zero[i] : 0xFF) << i;
                }
                if (i < 32) sum += static_cast<std::uint32_t>(b) << (8 * (i % 4));
            }
            EXPECT_EQ(sum, 0u);
            EXPECT_EQ(boot.flash.size(), 4096u + copied);
            EXPECT_EQ(host.posts.back(), std::make_pair(1, 1000000L));
        }
    }
}

namespace {

// The bootloader's side of memory reads: "R a n" answered with the status,
// the UU lines and their checksum, then the host's "OK" (or anything else
// while the data phase lasts) is echoed. The reads numbered in `garble`
// (from 1) arrive with one UU character changed, as a flipped byte on the line.
struct ReadBootloader {
    std::string Take(const std::string& bytes) {
        if (awaitingAck) {
            awaitingAck = false;
            acks.push_back(bytes);
            return bytes;
        }
        unsigned address = 0, count = 0;
        if (std::sscanf(bytes.c_str(), "R %u %u", &address, &count) != 2 || count % 4 != 0 ||
            address % 4 != 0 || address + count > memory.size()) {
            errors.push_back("not a read: " + bytes);
            return bytes + "1\r\n";
        }
        ++reads;
        std::string answer = bytes + "0\r\n";
        std::uint32_t sum = 0;
        for (unsigned at = 0; at < count; at += 45) {
            const int n = static_cast<int>(std::min(45u, count - at));
            char text[kUuMaxLineChars];
            const int length = UuEncodeLine(memory.data() + address + at, n, text);
            std::string line(text, static_cast<std::size_t>(length));
            if (garble.count(reads) && at == 0) line[5] = line[5] == '!' ? '"' : '!';
            answer += line + "\r\n";
            for (int k = 0; k < n; ++k) sum += memory[address + at + static_cast<unsigned>(k)];
        }
        awaitingAck = true;
        return answer + std::to_string(sum) + "\r\n";
    }

    std::vector<std::uint8_t> memory;
    std::set<int> garble;
    int reads = 0;
    bool awaitingAck = false;
    Strings acks, errors;
};

}  // namespace

// A read of 2000 bytes (six blocks, the last one short) through the link,
// every split of the answers, with garbled blocks: each arrives whole in the
// end, the data equals the memory, and every block was acknowledged "OK"
// before the next command went out.
TEST(ReadRun, EveryBlockArrivesWhateverTheSplitsAndGarbles) {
    for (const std::set<int>& garble : {std::set<int>{}, std::set<int>{1, 4, 5}}) {
        for (std::size_t chunk : {1u, 3u, 7u, 64u, 260u}) {
            SCOPED_TRACE("garbled " + std::to_string(garble.size()) + " chunk " +
                         std::to_string(chunk));
            FakeHost host;
            DrivenDispatcher dispatcher(host);
            COrderQueue queue;
            AppendReadMemory(queue, 256, 2000);
            ReadBootloader boot;
            boot.memory = Pattern(4096, 31);
            boot.garble = garble;
            RunLink(queue, dispatcher, boot, chunk);
            if (HasFatalFailure()) return;

            EXPECT_EQ(boot.errors, Strings{});
            EXPECT_EQ(boot.reads, 6 + static_cast<int>(garble.size()));
            EXPECT_EQ(boot.acks, Strings(static_cast<std::size_t>(boot.reads), "OK\r\n"));
            EXPECT_EQ(dispatcher.ResendCount(), static_cast<int>(garble.size()));
            std::vector<std::uint8_t> got;
            for (const auto& [kind, answer] : host.answers) {
                ASSERT_EQ(kind, StepKind::kReadMemory);
                ASSERT_TRUE(answer.dataOk);
                got.insert(got.end(), answer.data.begin(), answer.data.end());
            }
            EXPECT_EQ(got, std::vector<std::uint8_t>(boot.memory.begin() + 256,
                                                     boot.memory.begin() + 2256));
        }
    }
}
