// The library's size words against the table every host reads.
#include <gtest/gtest.h>

#include <string>

#include "common/size_format.hpp"
#include "shared_table.hpp"

TEST(SizeFormat, EveryRowOfTheSharedTable) {
  const auto rows = tolvanex::testing::read_shared_table(SIZE_WORDS);
  ASSERT_GT(rows.size(), 5u) << "the table " << SIZE_WORDS << " was not read";
  for (const auto &row : rows)
    EXPECT_EQ(tolvanex::models::format_size(std::stod(row.at(0))), row.at(1)) << row.at(0);
}
