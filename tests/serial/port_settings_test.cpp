// Line settings the two ports give the device: speed codes and the
// line-mode byte of the library port, 8-N-1 at any speed on the OS port.
#include <gtest/gtest.h>
#include <termios.h>

#include "SerialHelpers.h"
#include "link/COM.h"
#include "link/COM_Slow.h"
#include "link/ReplyCompletion.h"
#include "platform/SerialSio.h"
#include "platform/posix/SerialTermios.h"

namespace {

TEST(SpeedCode, TableAndFallback) {
    const struct {
        int baud;
        int code;
    } cases[] = {{50, 0},      {75, 1},      {110, 2},    {134, 3},    {150, 4},     {300, 5},
                 {600, 6},     {1200, 7},    {1800, 8},   {2400, 9},   {4800, 10},   {7200, 11},
                 {9600, 12},   {19200, 13},  {38400, 14}, {57600, 15}, {115200, 16}, {230400, 17},
                 {460800, 18}, {921600, 19}, {14400, 12}, {0, 12},     {-1, 12},     {1000000, 12}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.code, SpeedCode(c.baud)) << c.baud;
        if (c.code != 12 || c.baud == 9600) {
            EXPECT_EQ(c.baud, platform::SioSpeedOfCode(c.code));
        }
    }
}

TEST(LineMode, ParityDataAndStopBits) {
    const struct {
        char parity;
        int dataBits;
        int stopBits;
        int mode;
    } cases[] = {{'N', 8, 1, 0x03}, {'N', 5, 1, 0x00}, {'N', 6, 1, 0x01}, {'N', 7, 1, 0x02},
                 {'E', 8, 1, 0x1B}, {'O', 8, 1, 0x0B}, {'X', 8, 1, 0x0B}, {'N', 8, 2, 0x07},
                 {'E', 7, 2, 0x1E}, {'N', 9, 1, 0x03}, {'N', 8, 3, 0x03}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.mode, LineMode(c.parity, c.dataBits, c.stopBits))
            << c.parity << c.dataBits << c.stopBits;
    }
}

struct Applied {
    speed_t speed;
    tcflag_t size;
    bool parity;
    bool twoStops;
};

Applied Read(int fd) {
    termios tio{};
    tcgetattr(fd, &tio);
    return {cfgetospeed(&tio), tio.c_cflag & CSIZE, (tio.c_cflag & PARENB) != 0,
            (tio.c_cflag & CSTOPB) != 0};
}

TEST(LibraryPort, AppliesSpeedCodeAndLineModeToTheDevice) {
    const struct {
        int baud;
        char parity;
        int dataBits;
        int stopBits;
        Applied expected;
    } cases[] = {
        {115200, 'N', 8, 1, {B115200, CS8, false, false}},
        {14400, 'N', 8, 1, {B9600, CS8, false, false}},  // not in the table: 9600
        {19200, 'E', 7, 2, {B19200, CS7, true, true}},
        {2400, 'O', 5, 1, {B2400, CS5, true, false}},
    };
    for (const auto& c : cases) {
        serialtest::PtyPair pty;
        CCOM port;
        ASSERT_TRUE(port.Open(serialtest::DeviceAt(pty.SlavePath(), 7),
                              {c.baud, c.parity, c.dataBits, c.stopBits}));
        const Applied got = Read(pty.HeldSlave());
        EXPECT_EQ(c.expected.speed, got.speed) << c.baud;
        // A pseudo-terminal always keeps 8 bits without parity (the kernel
        // forces it); the stop bits of the mode byte do show.
        EXPECT_EQ(c.expected.twoStops, got.twoStops) << c.baud;
    }
}

TEST(OsPort, AlwaysEightNoneOneAtTheSpeedAsGiven) {
    for (int baud : {9600, 115200, 14400}) {
        serialtest::PtyPair pty;
        CCOM_Slow port;
        ASSERT_TRUE(port.Open(serialtest::DeviceAt(pty.SlavePath(), 12), {baud, 'E', 7, 2}));
        const Applied got = Read(pty.HeldSlave());
        EXPECT_EQ(CS8, got.size);
        EXPECT_FALSE(got.parity);
        EXPECT_FALSE(got.twoStops);
        EXPECT_EQ(baud, platform::serial_posix::ReadCustomBaud(pty.HeldSlave()));
    }
}

TEST(OsPort, ReadOnASilentLineReturnsAfterItsTimeOut) {
    serialtest::PtyPair pty;
    CCOM_Slow port;
    ASSERT_TRUE(port.Open(serialtest::DeviceAt(pty.SlavePath(), 1), {9600, 'N', 8, 1}));
    std::uint8_t buffer[kChunkSize];
    const long long start = serialtest::NowMs();
    EXPECT_EQ(0, port.Read(buffer, kChunkSize));
    // About 261 ms; only the lower bound is safe on a loaded machine.
    EXPECT_GE(serialtest::NowMs() - start, 255);
}

}  // namespace
