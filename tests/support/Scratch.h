#pragma once
// Scratch folders for tests, and the small file and clock helpers the tests
// share. Portable: the Windows builds use it too.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

long long NowMs();  // steady clock, for deadlines
// Asks every pollMs until the condition holds (true) or timeoutMs pass.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs, int pollMs = 50);

// A fresh empty folder <test-tmp>/<current test>/<name>/ (ends with '/').
std::string FreshFolder(const std::string& name);

// A scratch folder that is removed again when the test is done.
class Scratch {
  public:
    // FreshFolder(name).
    explicit Scratch(const std::string& name) : m_path(FreshFolder(name)), m_inTestArea(true) {}
    // A new folder of its own in the system's temporary folder: a short path,
    // as a socket file inside it needs.
    static Scratch InSystemTemp();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::string& Path() const { return m_path; }  // ends with '/'
    // Leaves the folder in place, for a look at it after a failure.
    void Keep() { m_keep = true; }

  private:
    struct AtPath {};
    Scratch(AtPath, std::string path) : m_path(std::move(path)) {}
    std::string m_path;
    bool m_inTestArea = false;  // the test's area goes too once it is empty
    bool m_keep = false;
};

// A file's contents; empty when it is missing.
std::string ReadFile(const std::string& path);
std::vector<std::uint8_t> ReadBytes(const std::string& path);
std::vector<std::string> ReadLines(const std::string& path);  // without the line ends
// Writes the bytes as the whole file; false when that failed.
bool WriteFile(const std::string& path, std::string_view bytes);
bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace testsupport
