// tvm_parse_size against the shared table of cases, and its C contract.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "shared_table.hpp"
#include "tolvanex_models.h"

namespace {

struct SizeCase {
  std::string text, bytes, message;
};

std::vector<SizeCase> read_cases() {
  std::vector<SizeCase> cases;
  for (const auto &row : tolvanex::testing::read_shared_table(SIZE_CASES)) {
    const std::string &text = row.at(0);  // quoted, so that spaces show
    cases.push_back({text.substr(1, text.size() - 2), row.at(1), row.size() > 2 ? row[2] : ""});
  }
  return cases;
}

TEST(SizeText, EveryCaseOfTheSharedTable) {
  const std::vector<SizeCase> cases = read_cases();
  ASSERT_GT(cases.size(), 10u) << "the table " << SIZE_CASES << " was not read";
  for (const SizeCase &c : cases) {
    int64_t bytes = -7;
    tvm_status status{};
    const int code = tvm_parse_size(c.text.c_str(), &bytes, &status);
    if (c.bytes == "error") {
      EXPECT_EQ(code, TVM_BAD_ARGUMENT) << "'" << c.text << "' read as " << bytes;
      EXPECT_NE(std::string(status.message).find(c.message), std::string::npos)
          << "'" << c.text << "': " << status.message;
      EXPECT_EQ(bytes, -7) << "a refused text left a value behind";
    } else {
      EXPECT_EQ(code, TVM_OK) << "'" << c.text << "': " << status.message;
      EXPECT_EQ(bytes, std::stoll(c.bytes)) << "'" << c.text << "'";
    }
  }
}

TEST(SizeText, NullArgumentsAreRefused) {
  int64_t bytes = 0;
  tvm_status status{};
  EXPECT_EQ(tvm_parse_size(nullptr, &bytes, &status), TVM_BAD_ARGUMENT);
  EXPECT_EQ(tvm_parse_size("4G", nullptr, &status), TVM_BAD_ARGUMENT);
  EXPECT_EQ(tvm_parse_size("4G", &bytes, nullptr), TVM_OK);  // no status: code only
  EXPECT_EQ(bytes, int64_t{4} << 30);
}

TEST(SizeText, LongTextsAreQuotedShortAndExactAtTheEdges) {
  int64_t bytes = 0;
  tvm_status status{};
  // Exact where a double is not: 2^46 bytes is the largest size, one more refused.
  EXPECT_EQ(tvm_parse_size("70368744177664B", &bytes, &status), TVM_OK);
  EXPECT_EQ(bytes, int64_t{1} << 46);
  EXPECT_EQ(tvm_parse_size("70368744177665B", &bytes, &status), TVM_BAD_ARGUMENT);
  EXPECT_EQ(tvm_parse_size("0.9999999999999999999B", &bytes, &status), TVM_BAD_ARGUMENT);
  EXPECT_EQ(tvm_parse_size("1.0000000000000000001B", &bytes, &status), TVM_OK);
  EXPECT_EQ(bytes, 1);
  const std::string long_text(5000, 'x');
  EXPECT_EQ(tvm_parse_size(long_text.c_str(), &bytes, &status), TVM_BAD_ARGUMENT);
  EXPECT_LT(std::string(status.message).size(), 200u);
}

}  // namespace
