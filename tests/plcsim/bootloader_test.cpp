// The ISP bootloader side of the simulator, one session through a real
// pseudo-terminal: each row is what the client sends and the exact bytes
// that come back (echo, return code, result lines). The rows are written for
// a part that echoes a CR LF as CR LF (--echo-line-end crlf); how each part
// mirrors a line end, and the other boot ROM quirks, have a test of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>

#include "PlcsimHelpers.h"

using simtest::SimProcess;
using simtest::Terminal;

namespace {

struct Row {
    std::string send;
    std::string reply;
};

// One UU line (as the bootloader reads it) and the sum of its bytes.
std::string Uu(const std::string& bytes) {
    auto ch = [](int v) { return v == 0 ? '`' : static_cast<char>(v + 0x20); };
    std::string line(1, ch(static_cast<int>(bytes.size())));
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const int b0 = static_cast<std::uint8_t>(bytes[i]);
        const int b1 = i + 1 < bytes.size() ? static_cast<std::uint8_t>(bytes[i + 1]) : 0;
        const int b2 = i + 2 < bytes.size() ? static_cast<std::uint8_t>(bytes[i + 2]) : 0;
        line += ch(b0 >> 2);
        line += ch(((b0 & 3) << 4) | (b1 >> 4));
        line += ch(((b1 & 15) << 2) | (b2 >> 6));
        line += ch(b2 & 63);
    }
    return line;
}

std::string Sum(const std::string& bytes) {
    unsigned sum = 0;
    for (char c : bytes) sum += static_cast<std::uint8_t>(c);
    return std::to_string(sum);
}

void Play(Terminal& line, const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.send);
        line.Write(row.send);
        EXPECT_EQ(row.reply, line.Read(row.reply.size()));
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(Bootloader, SessionOfAnLpc1768) {
    SimProcess sim(
        {"--start", "bootloader", "--blank", "--cpu", "LPC1768", "--echo-line-end", "crlf"});
    Terminal line(sim.Path());
    const std::string a("\xF0\xF0\xF0\xF0\x3C\x3C\x3C\x3C", 8);
    const std::string b("\xFF\x0F\xFF\x0F\xFF\xFF\x00\x00", 8);
    const std::string both("\xF0\x00\xF0\x00\x3C\x3C\x00\x00", 8);
    const std::string ram = "268436480";  // 0x10000400
    const std::string rows2ndRamWord = "268436484";
    Play(line,
         {
             // Synchronisation; nothing is echoed before it.
             {"?", "Synchronized\r\n"},
             {"Synchronized\r\n", "Synchronized\r\nOK\r\n"},
             {"11000\r\n", "11000\r\nOK\r\n"},
             // A "?" is an ordinary character now.
             {"?\r\n", "?\r\n1\r\n"},
             // Line ends echoed exactly as received.
             {"J\r", "J\r0\r\n637615927\r\n"},
             {"K\n", "K\n0\r\n4\r\n1\r\n"},
             // Locked commands, then unlock.
             {"W 268436480 8\r\n", "W 268436480 8\r\n15\r\n"},
             {"E 0 0\r\n", "E 0 0\r\n15\r\n"},
             {"U 1234\r\n", "U 1234\r\n16\r\n"},
             {"U 49288\r\n", "U 49288\r\n0\r\n"},
             // Escape discards a partial line (the escape itself is not echoed).
             {"XYZ\x1bJ\r\n", "XYZJ\r\n0\r\n637615927\r\n"},
             {"Q\r\n", "Q\r\n1\r\n"},
             {"P 0\r\n", "P 0\r\n12\r\n"},
             {"P 3 2\r\n", "P 3 2\r\n7\r\n"},
             {"P 0 30\r\n", "P 0 30\r\n7\r\n"},
             {"E 0 0\r\n", "E 0 0\r\n9\r\n"},
             {"C 0 268436480 256\r\n", "C 0 268436480 256\r\n9\r\n"},
             {"C 100 268436480 256\r\n", "C 100 268436480 256\r\n3\r\n"},
             {"C 0 268436481 256\r\n", "C 0 268436481 256\r\n2\r\n"},
             {"C 0 268436480 300\r\n", "C 0 268436480 300\r\n6\r\n"},
             {"C 524288 268436480 256\r\n", "C 524288 268436480 256\r\n5\r\n"},
             {"C 0 268468224 256\r\n", "C 0 268468224 256\r\n4\r\n"},
             {"W 268435456 4\r\n", "W 268435456 4\r\n14\r\n"},  // the bootloader's own RAM
             {"W 268436482 4\r\n", "W 268436482 4\r\n13\r\n"},
             {"W 268436480 6\r\n", "W 268436480 6\r\n6\r\n"},
             // Write to RAM: a bad checksum is answered RESEND, then the lines again.
             {"W " + ram + " 8\r", "W " + ram + " 8\r0\r\n"},
             {Uu(a) + "\r\n", Uu(a) + "\r\n"},
             {"1\r\n", "1\r\nRESEND\r\n"},
             {Uu(a) + "\r\n", Uu(a) + "\r\n"},
             {Sum(a) + "\r\n", Sum(a) + "\r\nOK\r\n"},
             {"P 0 0\r\n", "P 0 0\r\n0\r\n"},
             {"C 0 " + ram + " 256\r\n", "C 0 " + ram + " 256\r\n0\r\n"},
             // Copy again without erasing: flash keeps the AND of old and new.
             {"C 0 " + ram + " 256\r\n", "C 0 " + ram + " 256\r\n9\r\n"},
             {"W " + ram + " 8\r\n", "W " + ram + " 8\r\n0\r\n"},
             {Uu(b) + "\r\n" + Sum(b) + "\r\n", Uu(b) + "\r\n" + Sum(b) + "\r\nOK\r\n"},
             {"P 0 0\r\n", "P 0 0\r\n0\r\n"},
             {"C 0 " + ram + " 256\r\n", "C 0 " + ram + " 256\r\n0\r\n"},
             {"R 0 8\r\n", "R 0 8\r\n0\r\n" + Uu(both) + "\r\n" + Sum(both) + "\r\n"},
             {"RESEND\r\n", "RESEND\r\n" + Uu(both) + "\r\n" + Sum(both) + "\r\n"},
             {"OK\r\n", "OK\r\n"},
             {"R 1 8\r\n", "R 1 8\r\n13\r\n"},
             {"M 0 " + ram + " 8\r\n", "M 0 " + ram + " 8\r\n10\r\n0\r\n"},
             {"M 4 " + rows2ndRamWord + " 4\r\n", "M 4 " + rows2ndRamWord + " 4\r\n10\r\n0\r\n"},
             {"M 0 0 256\r\n", "M 0 0 256\r\n0\r\n"},
             {"I 0 0\r\n", "I 0 0\r\n8\r\n0\r\n15728880\r\n"},
             {"I 1 29\r\n", "I 1 29\r\n0\r\n"},
             {"P 0 0\r\n", "P 0 0\r\n0\r\n"},
             {"E 0 0\r\n", "E 0 0\r\n0\r\n"},
             {"I 0 0\r\n", "I 0 0\r\n0\r\n"},
             {"B 12345 1\r\n", "B 12345 1\r\n17\r\n"},
             {"B 115200 3\r\n", "B 115200 3\r\n18\r\n"},
             // Echo off.
             {"A 0\r\n", "A 0\r\n0\r\n"},
             {"J\r\n", "0\r\n637615927\r\n"},
             {"A 1\r\n", "0\r\n"},
             {"G 1 A\r\n", "G 1 A\r\n13\r\n"},
             {"G 0 T\r\n", "G 0 T\r\n0\r\n"},
         });
    // The code runs now; the handler answers nothing.
    line.Write("J\r\n");
    EXPECT_EQ("", line.ReadQuiet(300));
}

// Blank check: no unlock or prepare needed; the offset of the first word
// that is not 0xFFFFFFFF counts from the first sector checked. The LPC1768
// echoes the CR of each CR LF.
TEST(Bootloader, BlankCheckFindsTheFirstWordInUse) {
    const simtest::Scratch scratch("blank");
    std::string flash(4096 + 8, '\xFF');
    flash += "\x78\x56\x34\x12";  // 305419896 at offset 8 of sector 1
    std::ofstream(scratch.Path() + "flash.bin", std::ios::binary) << flash;
    SimProcess loaded(
        {"--start", "bootloader", "--synchronized", "--load", scratch.Path() + "flash.bin"});
    Terminal line(loaded.Path());
    Play(line, {{"I 0 0\r\n", "I 0 0\r0\r\n"},
                {"I 1 1\r\n", "I 1 1\r8\r\n8\r\n305419896\r\n"},
                {"I 0 29\r\n", "I 0 29\r8\r\n4104\r\n305419896\r\n"},
                {"I 2 29\r\n", "I 2 29\r0\r\n"},
                {"I 29 30\r\n", "I 29 30\r7\r\n"},
                {"I 2 1\r\n", "I 2 1\r7\r\n"},
                {"I 2\r\n", "I 2\r12\r\n"}});

    // The old firmware: its stack pointer (0x10008000) is the first word.
    SimProcess old({"--start", "bootloader", "--synchronized"});
    Terminal oldLine(old.Path());
    Play(oldLine,
         {{"I 0 0\r\n", "I 0 0\r8\r\n0\r\n268468224\r\n"}, {"I 18 29\r\n", "I 18 29\r0\r\n"}});
}

TEST(Bootloader, PartIdentificationsSerialNumbersAndRam) {
    const struct {
        const char* cpu;
        const char* id;
        bool serial;
        const char* staging;  // RAM the part's loads go to
        const char* bootRam;  // RAM the bootloader keeps for itself
        const char* lastSector;
    } cases[] = {{"LPC1768", "637615927", true, "268435968", "268435456", "29"},
                 {"LPC1765", "637613875", true, "268435968", "268435456", "21"},
                 {"LPC2364", "369162498", false, "1073742336", "1073741824", "10"},
                 {"LPC1788", "673005383", true, "268435968", "268435456", "29"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cpu);
        SimProcess sim(
            {"--start", "bootloader", "--synchronized", "--cpu", c.cpu, "--echo-line-end", "crlf"});
        Terminal line(sim.Path());
        const std::string last = c.lastSector;
        const std::string beyond = std::to_string(std::stoi(last) + 1);
        Play(line, {{"A 0\r\n", "A 0\r\n0\r\n"},
                    {"J\r\n", std::string("0\r\n") + c.id + "\r\n"},
                    {"U 23130\r\n", "0\r\n"},
                    {std::string("W ") + c.bootRam + " 4\r\n", "14\r\n"},
                    {std::string("W ") + c.staging + " 4\r\n", "0\r\n"},
                    {Uu("\x01\x02\x03\x04") + "\r\n10\r\n", "OK\r\n"},
                    {"P 0 " + last + "\r\n", "0\r\n"},
                    {"P 0 " + beyond + "\r\n", "7\r\n"}});
        line.Write("N\r\n");
        const std::string n = line.ReadQuiet(300);
        if (c.serial) {
            EXPECT_EQ(0u, n.rfind("0\r\n", 0)) << n;
            EXPECT_EQ(5, std::count(n.begin(), n.end(), '\n')) << n;
        } else {
            EXPECT_EQ("1\r\n", n);
        }
    }
}

TEST(Bootloader, AlreadySynchronizedEchoesTheProbe) {
    SimProcess sim({"--start", "bootloader", "--synchronized", "--echo-line-end", "crlf"});
    Terminal line(sim.Path());
    Play(line, {{"?\r\n", "?\r\n1\r\n"}, {"\x1b", ""}, {"U 49288\r\n", "U 49288\r\n0\r\n"}});
}

TEST(Bootloader, WrongSynchronizationStartsOver) {
    SimProcess sim({"--start", "bootloader", "--echo-line-end", "crlf"});
    Terminal line(sim.Path());
    Play(line, {{"x?\r\n", "Synchronized\r\n"},  // the line end after "?" is not echoed
                {"Synchronised\r\n", "Synchronised\r\n"},
                {"?", "Synchronized\r\n"},
                {"Synchronized\r\n", "Synchronized\r\nOK\r\n"},
                {"12000\r\n", "12000\r\nOK\r\n"},
                {"J\r\n", "J\r\n0\r\n637615927\r\n"}});
}

// The USB adapter model holds replies back until 62 bytes gathered or its
// timer ran out, and never loses or reorders a byte; the flash timing adds up
// the erase and copy times it kept the bootloader busy.
TEST(Bootloader, UsbAdapterAndFlashTimingKeepEveryByte) {
    SimProcess sim({"--start", "bootloader", "--synchronized", "--usb-latency", "5",
                    "--flash-timing", "--echo-line-end", "crlf"});
    Terminal line(sim.Path());
    const std::string longLine(100, 'Q');  // an echo longer than one adapter packet
    Play(line, {{"U 49288\r\n", "U 49288\r\n0\r\n"},
                {longLine + "\r\n", longLine + "\r\n1\r\n"},
                {"P 0 1\r\n", "P 0 1\r\n0\r\n"},
                {"E 0 1\r\n", "E 0 1\r\n0\r\n"},
                {"P 0 0\r\n", "P 0 0\r\n0\r\n"},
                {"C 0 268435968 1024\r\n", "C 0 268435968 1024\r\n0\r\n"}});
    const std::string out = sim.Stop();
    EXPECT_NE(out.find("flash busy: 204 ms"), std::string::npos) << out;  // 2 x 100 + 4 x 1
}

// Boot ROM quirks seen in the field, each against the same commands: how the
// part mirrors a received line end, echo bytes left out, an "OK" after
// "Synchronized" ended by CR alone, and a command that fails once after an
// unlock.
TEST(Bootloader, BootRomQuirks) {
    const std::string id = "0\r\n637615927\r\n";
    const struct {
        const char* name;
        std::vector<std::string> options;
        std::vector<Row> rows;
    } cases[] = {
        {"LPC1768 echoes the CR of a CR LF",
         {"--cpu", "LPC1768"},
         {{"J\r\n", "J\r" + id}, {"J\r", "J\r" + id}, {"A 0\r\n", "A 0\r0\r\n"}}},
        {"LPC2364 echoes both", {"--cpu", "LPC2364"}, {{"J\r\n", "J\r\n0\r\n369162498\r\n"}}},
        {"an extra LF",
         {"--echo-line-end", "crlf-lf"},
         {{"J\r\n", "J\r\n\n" + id}, {"J\r", "J\r" + id}}},
        {"CR LF forced on an LPC1768", {"--echo-line-end", "crlf"}, {{"J\r\n", "J\r\n" + id}}},
        {"every 2nd echo byte lost", {"--echo-drop", "2"}, {{"U 49288\r\n", "U428\r0\r\n"}}},
        {"fails once after unlock",
         {"--fail-after-unlock"},
         {{"U 49288\r\n", "U 49288\r0\r\n"},
          {"J\r\n", "J\r1\r\n"},
          {"J\r\n", "J\r" + id},
          {"U 49288\r\n", "U 49288\r0\r\n"},
          {"K\r\n", "K\r1\r\n"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> options = {"--start", "bootloader", "--synchronized"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        SimProcess sim(options);
        Terminal line(sim.Path());
        Play(line, c.rows);
    }
    SimProcess sim({"--start", "bootloader", "--sync-ok-cr"});
    Terminal line(sim.Path());
    Play(line, {{"?", "Synchronized\r\n"}, {"Synchronized\r\n", "Synchronized\rOK\r"}});
}

}  // namespace

// What the chip says of itself can be set: part ID, boot code version and
// the four words of the serial number; G then starts the firmware, which
// answers a read-model frame (station 1) again.
TEST(Bootloader, IdentityIsWhatTheOptionsSayAndGoStartsTheFirmware) {
    SimProcess sim({"--start", "bootloader", "--blank", "--echo-line-end", "crlf", "--part-id",
                    "0x12345678", "--boot-version", "7.12", "--unique-id", "1,0x2,3,4294967295"});
    Terminal line(sim.Path());
    Play(line, {
                   {"?", "Synchronized\r\n"},
                   {"Synchronized\r\n", "Synchronized\r\nOK\r\n"},
                   {"11000\r\n", "11000\r\nOK\r\n"},
                   {"J\r\n", "J\r\n0\r\n305419896\r\n"},
                   {"K\r\n", "K\r\n0\r\n7\r\n12\r\n"},
                   {"N\r\n", "N\r\n0\r\n1\r\n2\r\n3\r\n4294967295\r\n"},
                   {"U 23130\r\n", "U 23130\r\n0\r\n"},
                   {"G 0 T\r\n", "G 0 T\r\n0\r\n"},
               });
    line.Write(std::string("\x01\x40\x01\xD0", 4));  // read model, station 1
    const std::string reply = line.ReadQuiet(1000);
    ASSERT_GE(reply.size(), 2u) << "the firmware does not answer after G";
    EXPECT_EQ(reply.substr(0, 2), std::string("\x01\x40", 2));
}
