#pragma once
// Scratch folders under the build tree's test-tmp folder, and the small file
// and clock helpers the process and terminal tests share.
#include <string>

namespace testsupport {

long long NowMs();  // steady clock, for deadlines

// A fresh empty folder <test-tmp>/<test program>/<name>/ (ends with '/').
std::string FreshFolder(const std::string& name);

// A fresh scratch folder that is removed again when the test is done.
class Scratch {
  public:
    explicit Scratch(const std::string& name) : m_path(FreshFolder(name)) {}
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::string& Path() const { return m_path; }

  private:
    std::string m_path;
};

std::string ReadFile(const std::string& path);  // empty when missing

}  // namespace testsupport
