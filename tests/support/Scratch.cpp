#include "support/Scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// The running test's own area. ctest runs every test case as a process of
// its own, so processes that run at the same time never share a folder; a
// test program started by hand runs its cases one after the other.
fs::path TestArea() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test == nullptr) return "outside-a-test";
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    std::replace(name.begin(), name.end(), '/', '-');  // parameterised tests: one level
    return name;
}

// Generic form ('/' also on Windows), ending with '/'.
std::string FolderString(const fs::path& path) { return path.generic_string() + "/"; }

}  // namespace

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs, int pollMs) {
    const long long deadline = NowMs() + timeoutMs;
    for (;;) {
        if (condition()) return true;
        if (NowMs() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
}

std::string FreshFolder(const std::string& name) {
    const fs::path path = fs::path(FU_TEST_TMP) / TestArea() / name;
    fs::remove_all(path);
    fs::create_directories(path);
    return FolderString(path);
}

Scratch Scratch::InSystemTemp() {
    // create_directory tells whether it made the folder, so a name that
    // another process took is passed over.
    std::random_device seed;
    std::mt19937 pick(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path path =
            fs::temp_directory_path() / ("fu-" + std::to_string(pick() % 1000000));
        if (fs::create_directory(path)) return Scratch(AtPath{}, FolderString(path));
    }
    throw std::runtime_error("no free scratch folder name in " +
                             fs::temp_directory_path().string());
}

Scratch::~Scratch() {
    if (m_keep) return;
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
    // remove() takes only an empty folder: another scratch folder of the
    // test keeps the area.
    if (m_inTestArea) fs::remove(fs::path(m_path).parent_path().parent_path(), ignored);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    const std::string bytes = ReadFile(path);
    return {bytes.begin(), bytes.end()};
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    return WriteFile(path,
                     std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace testsupport
