#pragma once
// Small host-side helpers for the library tests: list a library's dynamic
// exports, read the product data CSV files.
#include <set>
#include <string>
#include <vector>

namespace testhost {

// Names `nm -D --defined-only` lists for the library.
std::set<std::string> DynamicExports(const std::string& libraryPath);
// Data rows of a product data CSV (comments, blank lines and header skipped).
std::vector<std::vector<std::string>> ReadCsv(const std::string& path);
std::vector<std::string> SplitNames(const std::string& text);

}  // namespace testhost
