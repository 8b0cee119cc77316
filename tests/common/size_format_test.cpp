// The library's size words against the table every host reads.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "common/size_format.hpp"

TEST(SizeFormat, EveryRowOfTheSharedTable) {
  std::ifstream in(SIZE_WORDS);
  std::string line;
  int rows = 0;
  bool header = true;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (header) {
      header = false;
      continue;
    }
    const size_t tab = line.find('\t');
    const double bytes = std::stod(line.substr(0, tab));
    EXPECT_EQ(tolvanex::models::format_size(bytes), line.substr(tab + 1)) << line;
    ++rows;
  }
  ASSERT_GT(rows, 5) << "the table " << SIZE_WORDS << " was not read";
}
