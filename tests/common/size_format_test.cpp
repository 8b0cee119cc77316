// The library's size words against the table every host reads.
#include <gtest/gtest.h>

#include <string>

#include "common/size_format.hpp"
#include "shared_table.hpp"
#include "tolvanex_models.h"

TEST(SizeFormat, EveryRowOfTheSharedTable) {
  const auto rows = tolvanex::testing::read_shared_table(SIZE_WORDS);
  ASSERT_GT(rows.size(), 5u) << "the table " << SIZE_WORDS << " was not read";
  for (const auto &row : rows) {
    const double bytes = std::stod(row.at(0));
    EXPECT_EQ(tolvanex::models::format_size(bytes), row.at(1)) << row.at(0);
    char text[32];
    ASSERT_EQ(tvm_format_size(bytes, text, sizeof text), TVM_OK) << row.at(0);
    EXPECT_EQ(std::string(text), row.at(1)) << "tvm_format_size, " << row.at(0);
  }
}

TEST(SizeFormat, TooSmallAPlaceIsRefusedUntouched) {
  char text[8] = "keep";
  EXPECT_EQ(tvm_format_size(1536.0, text, 7), TVM_BAD_ARGUMENT);  // "1.5 KiB" needs 8
  EXPECT_EQ(std::string(text), "keep");
  EXPECT_EQ(tvm_format_size(1536.0, text, 8), TVM_OK);
  EXPECT_EQ(std::string(text), "1.5 KiB");
  EXPECT_EQ(tvm_format_size(1.0, nullptr, 8), TVM_BAD_ARGUMENT);
}
