// The tables of cases the C++ tests share with the Python and R packages
// (r/tests/testthat/*.tsv): tab-separated, '#' lines and blank lines
// skipped, the first remaining line a header.
#pragma once

#include <fstream>
#include <string>
#include <vector>

namespace tolvanex::testing {

// Each row's fields, the header left out; empty when the file is missing.
inline std::vector<std::vector<std::string>> read_shared_table(const char *path) {
  std::ifstream in(path);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (header) {
      header = false;
      continue;
    }
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    rows.push_back(std::move(fields));
  }
  return rows;
}

}  // namespace tolvanex::testing
