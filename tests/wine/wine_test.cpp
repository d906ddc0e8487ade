// Windows-only behaviour, run under Wine: the two libraries bound by export
// name from a Windows host, ZANUpdate's unload ending quil.exe, the trace
// lines as a named-pipe server receives them, and (when a COM port is
// mapped to the device simulator) both serial ports through the Win32 API.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "codebook/CodeBook.h"
#include "config/TraceChannel.h"
#include "link/CommunicationObj.h"
#include "platform/PortAddress.h"
#include "platform/PortNames.h"
#include "support/Scratch.h"
#include "tests/wine/ProcessList.h"
#include "zanupdate/ZANUpdate.h"

namespace {

// The build hands Linux paths; Wine's Z: drive is the Linux root.
std::string WinPath(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path.size() > 0 && path[0] == '\\' ? "Z:" + path : path;
}

// A started Windows process, ended and closed when the test leaves.
class Process {
  public:
    explicit Process(const std::string& commandLine) {
        STARTUPINFOA si{};
        si.cb = sizeof si;
        std::string line = commandLine;
        m_ok = CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &si, &m_pi) != 0;
    }
    ~Process() {
        if (!m_ok) return;
        if (WaitForSingleObject(m_pi.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(m_pi.hProcess, 1);
            WaitForSingleObject(m_pi.hProcess, 10000);
        }
        CloseHandle(m_pi.hThread);
        CloseHandle(m_pi.hProcess);
    }
    bool Started() const { return m_ok; }
    DWORD Id() const { return m_pi.dwProcessId; }
    // Exit code, or -1 when it did not end within `ms`.
    long WaitExit(DWORD ms) {
        if (WaitForSingleObject(m_pi.hProcess, ms) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        GetExitCodeProcess(m_pi.hProcess, &code);
        return static_cast<long>(code);
    }

  private:
    PROCESS_INFORMATION m_pi{};
    bool m_ok = false;
};

class Library {
  public:
    explicit Library(const char* name)
        : m_module(LoadLibraryA(WinPath(std::string(FU_BIN_DIR) + name).c_str())) {}
    ~Library() {
        if (m_module != nullptr) FreeLibrary(m_module);
    }
    bool Loaded() const { return m_module != nullptr; }
    template <typename Fn>
    Fn Get(const char* name) const {
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m_module, name)));
    }
    void Free() {
        FreeLibrary(m_module);
        m_module = nullptr;
    }

  private:
    HMODULE m_module;
};

// Unloading ZANUpdate ends the first quil.exe running anywhere in the Wine
// session. ctest runs the tests side by side, so each test that loads the
// library holds this lock: one test's unload cannot end the quil.exe that
// another test started.
class ZanUpdateLock {
  public:
    ZanUpdateLock() : m_mutex(CreateMutexA(nullptr, FALSE, "fu-test-zanupdate-unload")) {
        // WAIT_ABANDONED (a holder that died) hands the lock over as well.
        m_held = m_mutex != nullptr && WaitForSingleObject(m_mutex, 300000) != WAIT_TIMEOUT;
    }
    ~ZanUpdateLock() {
        if (m_held) ReleaseMutex(m_mutex);
        if (m_mutex != nullptr) CloseHandle(m_mutex);
    }
    ZanUpdateLock(const ZanUpdateLock&) = delete;
    ZanUpdateLock& operator=(const ZanUpdateLock&) = delete;
    bool Held() const { return m_held; }

  private:
    HANDLE m_mutex;
    bool m_held = false;
};

// Whether the process list (what the library's unload searches) shows
// `exeName` with process id `pid`.
bool InProcessList(DWORD pid, const char* exeName) {
    return AnyProcess([&](const PROCESSENTRY32& p) {
        return p.th32ProcessID == pid && std::strcmp(p.szExeFile, exeName) == 0;
    });
}

TEST(WineLibraries, CodeBookExportsAnswerByName) {
    Library lib("CodeBook.dll");
    ASSERT_TRUE(lib.Loaded());
    auto toString = lib.Get<CodeBookToStringFn>("CodeBookToString");
    auto toId = lib.Get<ModelStringConvertToIDFn>("ModelStringConvertToID");
    ASSERT_NE(toString, nullptr);
    ASSERT_NE(toId, nullptr);
    // Decorated forms must not be what the updater has to ask for.
    EXPECT_EQ(lib.Get<void*>("_CodeBookToString"), nullptr);

    char name[260];
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(toString(111, name), static_cast<std::int32_t>(std::strlen("ZAN-12DC-T-U")));
    EXPECT_STREQ(name, "ZAN-12DC-T-U");
    std::memcpy(name, "kept", 5);
    EXPECT_EQ(toString(100000, name), 0);
    EXPECT_STREQ(name, "kept");
    EXPECT_EQ(toString(111, nullptr), -1);

    std::int32_t code = -5;
    EXPECT_EQ(toId(&code, "ZAN-40DC-T-E"), 1);
    EXPECT_EQ(code, 59);
    code = -5;
    EXPECT_EQ(toId(&code, "NO-SUCH-MODEL"), 0);
    EXPECT_EQ(code, -5);
    EXPECT_EQ(toId(nullptr, "ZAN-40DC-T-E"), -1);
    EXPECT_EQ(toId(&code, nullptr), -1);
}

TEST(WineLibraries, ZanUpdateExportsAnswerByName) {
    const ZanUpdateLock lock;
    ASSERT_TRUE(lock.Held());
    Library lib("ZANUpdate.dll");
    ASSERT_TRUE(lib.Loaded());
    auto fileName = lib.Get<GetUpdateFileNameFn>(kGetUpdateFileName);
    auto erase = lib.Get<GetIspEraseEnableFn>(kGetIspEraseEnable);
    auto needs = lib.Get<IsNeedMcuUpdateFn>(kIsNeedMcuUpdate);
    ASSERT_NE(fileName, nullptr);
    ASSERT_NE(erase, nullptr);
    ASSERT_NE(needs, nullptr);
    ASSERT_NE(lib.Get<McuUpdateFn>(kMcuUpdate), nullptr);

    char file[260] = "untouched";
    EXPECT_EQ(fileName(10, 1, "ZAN-18AC-R-U", file), 0);
    EXPECT_STREQ(file, "zan18acru.bin");
    std::strcpy(file, "untouched");
    EXPECT_EQ(fileName(10, 1, "NO-SUCH-MODEL", file), -1);
    EXPECT_STREQ(file, "untouched");
    EXPECT_EQ(fileName(10, 1, nullptr, file), -1);
    EXPECT_EQ(fileName(10, 1, "ZAN-18AC-R-U", nullptr), -1);
    EXPECT_EQ(erase(10, 1, nullptr), -1);
    EXPECT_EQ(needs(10, 1, "ZAN-18AC-R-U", 0), 1);
    EXPECT_EQ(needs(30, 1, "ZAN-18AC-R-U", 0), 0);
}

TEST(WineLibraries, UnloadingZanUpdateEndsQuil) {
    const std::string folder = WinPath(std::string(FU_TEST_TMP));
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string quil = folder + "quil.exe";
    ASSERT_TRUE(CopyFileA(WinPath(FU_SLEEPER).c_str(), quil.c_str(), FALSE));
    const ZanUpdateLock lock;
    ASSERT_TRUE(lock.Held());
    Process running("\"" + quil + "\"");
    ASSERT_TRUE(running.Started());
    // Wait (generously) until the process list shows it under its name.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!InProcessList(running.Id(), "quil.exe")) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "quil.exe never listed";
        ASSERT_EQ(running.WaitExit(0), -1) << "quil.exe ended by itself";
        Sleep(20);
    }

    Library lib("ZANUpdate.dll");
    ASSERT_TRUE(lib.Loaded());
    lib.Free();
    EXPECT_EQ(running.WaitExit(30000), 0) << "quil.exe still runs after the unload";
}

TEST(WineTrace, PipeServerReceivesTheLinesAsWritten) {
    const std::string out = WinPath(std::string(FU_TEST_TMP)) + "trace.txt";
    CreateDirectoryA(WinPath(std::string(FU_TEST_TMP)).c_str(), nullptr);
    DeleteFileA(out.c_str());

    {
        // No viewer yet: the channel fails and stays closed.
        CTraceChannel none;
        EXPECT_EQ(none.OpenTrace("OvekIPCTrace"), -1);
        EXPECT_FALSE(none.IsOpen());
    }

    Process server("\"" + WinPath(FU_PIPE_SERVER) + "\" \"" + out + "\"");
    ASSERT_TRUE(server.Started());
    // Wait (generously) until the server has created its pipe.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!WaitNamedPipeA("\\\\.\\pipe\\finchTest", 100)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the pipe server never listened";
        ASSERT_EQ(server.WaitExit(0), -1) << "the pipe server ended early";
        Sleep(50);
    }

    CTraceChannel channel;
    ASSERT_EQ(channel.OpenTrace("OvekIPCTrace"), 1);
    channel.Trace("Comm open COM3\r\n");
    const std::uint8_t frame[] = {0x01, 0x40, 0x01};
    channel.TraceHex("frame", frame, 3);
    channel.TraceHex(nullptr, frame, 0);
    channel.CloseTrace();
    ASSERT_EQ(server.WaitExit(60000), 0);

    // "未知数据" in GBK is the label of an unlabelled dump.
    EXPECT_EQ(testsupport::ReadFile(out),
              "Comm open COM3\r\n"
              "frame: 01 40 01 \r\n"
              "\xCE\xB4\xD6\xAA\xCA\xFD\xBE\xDD: \r\n");
}

// The serial scenario maps COM ports to simulators in the bootloader and
// names them in FU_WINE_COM_FAST (library port) and FU_WINE_COM_SLOW (OS port).
class WineSerial : public ::testing::TestWithParam<int> {};

std::string Exchange(CCommunicationObj& link, const std::string& send, int lines) {
    link.SetBinaryReply(0);
    link.Send(reinterpret_cast<const std::uint8_t*>(send.data()), static_cast<int>(send.size()));
    link.SetReplyLines(lines);
    std::uint8_t reply[260] = {};
    int len = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (link.Receive(reply, &len) > 0) return std::string(reinterpret_cast<char*>(reply), len);
        Sleep(10);
    }
    return "<no reply>";
}

TEST_P(WineSerial, BootloaderHandshakeThroughTheWin32CommApi) {
    const int useFast = GetParam();
    const char* env = std::getenv(useFast != 0 ? "FU_WINE_COM_FAST" : "FU_WINE_COM_SLOW");
    if (env == nullptr) GTEST_SKIP() << "no COM port mapped to the simulator (wine_scenarios.sh)";
    const int port = std::atoi(env);
    EXPECT_TRUE(platform::SerialPortExists(port, ""));

    CCommunicationObj link(useFast != 0, nullptr);
    const platform::PortAddress device = platform::ResolvePort(port, "", "");
    link.SetRtsDtr(1);
    ASSERT_TRUE(link.Open(device, {115200, 'N', 8, 1}));
    EXPECT_EQ(Exchange(link, "?", 1), "Synchronized\r\n");
    // An LPC1768 echoes only the CR of the CR LF it receives.
    EXPECT_EQ(Exchange(link, "Synchronized\r\n", 2), "Synchronized\rOK\r\n");
    EXPECT_EQ(Exchange(link, "11000\r\n", 2), "11000\rOK\r\n");
    EXPECT_EQ(Exchange(link, "U 23130\r\n", 2), "U 23130\r0\r\n");
    link.Close();

    // The port is free again after Close.
    ASSERT_TRUE(link.Open(device, {115200, 'N', 8, 1}));
    link.Close();
}

INSTANTIATE_TEST_SUITE_P(Ports, WineSerial, ::testing::Values(1, 0),
                         [](const auto& info) { return info.param != 0 ? "Fast" : "Slow"; });

}  // namespace
