#include <fstream>
#include <sstream>

#include "support/ChildProcess.h"
#include "tests/codebook/LibraryHost.h"

namespace testhost {

namespace {

// Every field between separators, empty ones included.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find(separator, start);
        fields.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return fields;
        start = end + 1;
    }
}

}  // namespace

std::set<std::string> DynamicExports(const std::string& libraryPath) {
    const testsupport::RunResult nm =
        testsupport::RunShell("nm -D --defined-only '" + libraryPath + "'");
    std::set<std::string> names;
    if (nm.status != 0) return {"<nm failed: " + nm.output + ">"};
    std::istringstream lines(nm.output);
    std::string line;
    while (std::getline(lines, line)) {
        // "<address> <type> <name>"; undefined symbols are not listed.
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name) names.insert(name);
    }
    return names;
}

std::vector<std::vector<std::string>> ReadCsv(const std::string& path) {
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(path);
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (header) {
            header = false;
            continue;
        }
        rows.push_back(Split(line, ','));
    }
    return rows;
}

std::vector<std::string> SplitNames(const std::string& text) { return Split(text, '|'); }

}  // namespace testhost
