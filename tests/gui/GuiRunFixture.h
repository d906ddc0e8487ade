#pragma once
// The fixture of the GUI tests that run updates: plcsim as the PLC on a
// ports/comN link of the program folder, an image packed by imagepack, and
// readers of the progress controls in the layout dump.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/gui/GuiHarness.h"

namespace gui {

inline constexpr int kRunTimeoutMs = 300000;  // the 20-second pause, then the flash
inline constexpr char kSucceeded[] = "Update Succeed,plase reset the power for PLC!";

class GuiRunTest : public GuiTest {
  protected:
    void SetUp() override {
        GuiTest::SetUp();
        if (IsSkipped()) return;
        for (const char* program : {"plcsim", "imagepack"})
            if (!std::filesystem::exists(std::string(FU_BIN_DIR) + program))
                GTEST_SKIP() << program << " was not built";
    }

    void TearDown() override {
        m_plcsim.Terminate(10000);
        GuiTest::TearDown();
    }

    // A program-like binary (random bytes, erased tail) packed into an image
    // file of the program folder.
    void MakeImage(const std::string& name, size_t size) {
        std::mt19937 random(12345);
        m_binary.resize(size);
        for (auto& b : m_binary) b = static_cast<char>(random() & 0xFF);
        const std::string bin = m_folder + "image.bin";
        ASSERT_TRUE(WriteFile(bin, m_binary));
        std::string out;
        ASSERT_EQ(RunCommand({std::string(FU_BIN_DIR) + "imagepack", "pack", "--binary", bin,
                              "--address", "0", "-o", m_folder + name, "--seed", "7"},
                             {}, &out),
                  0)
            << out;
    }

    // plcsim as an LPC1768 PLC on ports/com<port> of the program folder, with
    // further options; its log is plcsim<port>.log (plcsim.log for m_plcsim).
    void StartPlcsim(int port, const std::vector<std::string>& options = {}) {
        StartPlcsimAs(m_plcsim, "plcsim.log", port, options);
    }
    void StartPlcsimAs(Process& sim, const std::string& log, int port,
                       const std::vector<std::string>& options) {
        std::vector<std::string> argv{std::string(FU_BIN_DIR) + "plcsim",
                                      "--cpu",
                                      "LPC1768",
                                      "--ports-dir",
                                      m_folder,
                                      "--com",
                                      std::to_string(port),
                                      "--dump",
                                      m_folder + "flash" + std::to_string(port) + ".bin"};
        argv.insert(argv.end(), options.begin(), options.end());
        // Ready when the link leads to its terminal: a link another simulator
        // made earlier for the same port does not count.
        const std::string link = m_folder + "ports/com" + std::to_string(port);
        std::error_code none;
        const std::filesystem::path previous = std::filesystem::read_symlink(link, none);
        ASSERT_TRUE(sim.Start(argv, {}, m_folder + log));
        ASSERT_TRUE(WaitUntil(
            [&] {
                std::error_code error;
                const std::filesystem::path target = std::filesystem::read_symlink(link, error);
                return !error && target != previous;
            },
            30000))
            << ReadFile(m_folder + log);
    }

    // Ends plcsim (started on `port`), which dumps its flash, and compares
    // the flash with the binary. Word 7 holds the vector checksum that the
    // updater fills in.
    void ExpectFlashIsImage(int port) {
        m_plcsim.Terminate(30000);
        const std::string log = ReadFile(m_folder + "plcsim.log");
        EXPECT_NE(log.find("vector checksum: valid"), std::string::npos) << log;
        const std::string flash = ReadFile(m_folder + "flash" + std::to_string(port) + ".bin");
        ASSERT_GE(flash.size(), m_binary.size());
        size_t wrong = 0;
        for (size_t i = 0; i < m_binary.size(); ++i)
            if ((i < 0x1C || i >= 0x20) && flash[i] != m_binary[i]) ++wrong;
        EXPECT_EQ(wrong, 0u) << "bytes that differ from the image";
        EXPECT_EQ(flash.find_first_not_of('\xFF', m_binary.size()), std::string::npos)
            << "flash beyond the image is not erased";
    }

    // The hand-over flag file: 100-byte header with the local time stamp, the
    // port and baud big-endian, then the image name with its length byte.
    void WriteFlagFile(std::time_t stamp, int port, std::uint32_t baud, const std::string& image) {
        std::tm local{};
        localtime_r(&stamp, &local);
        std::string flag(100, '\0');
        flag[4] = static_cast<char>(local.tm_year + 1900 - 2000);
        flag[5] = static_cast<char>(local.tm_mon + 1);
        flag[6] = static_cast<char>(local.tm_mday);
        flag[7] = static_cast<char>(local.tm_hour);
        flag[8] = static_cast<char>(local.tm_min);
        flag[9] = static_cast<char>(local.tm_sec);
        flag[10] = static_cast<char>(port >> 8);
        flag[11] = static_cast<char>(port & 0xFF);
        for (int i = 0; i < 4; ++i) flag[14 + i] = static_cast<char>(baud >> (24 - 8 * i));
        flag += static_cast<char>(image.size());
        flag += image;
        ASSERT_TRUE(WriteFile(m_folder + "quil2.bin.flg", flag));
    }

    bool HasMessage(const std::string& text) {
        for (const auto& line : Messages())
            if (line.find("\t" + text) != std::string::npos) return true;
        return false;
    }

    Process m_plcsim;
    std::string m_binary;
};

// The percentage text: "%.2f %%", e.g. "10.61 %".
inline bool IsPercentText(const std::string& text) {
    const auto dot = text.find('.');
    if (dot == std::string::npos || dot == 0 || text.size() != dot + 5) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (i < dot || i == dot + 1 || i == dot + 2) {
            if (!digit) return false;
        }
    }
    return text.compare(dot + 3, 2, " %") == 0;
}

inline int ProgressOf(const LayoutDump& d) {
    const DumpControl* bar = d.Find(1008);
    return bar ? std::atoi(bar->extra.at("value").c_str()) : -1;
}

inline std::string LabelOf(const LayoutDump& d, int id) {
    const DumpControl* c = d.Find(id);
    return c ? c->label : std::string();
}

}  // namespace gui
