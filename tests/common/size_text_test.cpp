// tvm_parse_size against the shared table of cases, and its C contract.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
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
    tvm_context context;
    tvm_context_init(&context);
    const int code = tvm_parse_size(c.text.c_str(), &bytes, &context);
    if (c.bytes == "error") {
      EXPECT_EQ(code, TVM_BAD_ARGUMENT) << "'" << c.text << "' read as " << bytes;
      EXPECT_NE(std::string(context.status.message).find(c.message), std::string::npos)
          << "'" << c.text << "': " << context.status.message;
      EXPECT_EQ(bytes, -7) << "a refused text left a value behind";
    } else {
      EXPECT_EQ(code, TVM_OK) << "'" << c.text << "': " << context.status.message;
      EXPECT_EQ(bytes, std::stoll(c.bytes)) << "'" << c.text << "'";
    }
  }
}

TEST(SizeText, NullArgumentsAreRefused) {
  int64_t bytes = 0;
  tvm_context context;
  tvm_context_init(&context);
  EXPECT_EQ(tvm_parse_size(nullptr, &bytes, &context), TVM_BAD_ARGUMENT);
  EXPECT_EQ(tvm_parse_size("4G", nullptr, &context), TVM_BAD_ARGUMENT);
  EXPECT_EQ(tvm_parse_size("4G", &bytes, nullptr), TVM_OK);  // no context: code only
  EXPECT_EQ(bytes, int64_t{4} << 30);
  context.size = 8;  // a context of another layout is refused, not written
  EXPECT_EQ(tvm_parse_size("4G", &bytes, &context), TVM_BAD_ARGUMENT);
}

TEST(SizeText, ReadsWhateverTheEnvironmentsLimitHolds) {
  // The reading resolves no budget: a bad TOLVANEX_MEMORY_LIMIT, which
  // every budgeted call refuses, must not stop a host reading its own size.
  const char *saved = std::getenv("TOLVANEX_MEMORY_LIMIT");
  const std::string kept = saved != nullptr ? saved : "";
  setenv("TOLVANEX_MEMORY_LIMIT", "lots", 1);
  tvm_context context;
  tvm_context_init(&context);
  int64_t bytes = 0;
  EXPECT_EQ(tvm_parse_size("512M", &bytes, &context), TVM_OK) << context.status.message;
  EXPECT_EQ(bytes, int64_t{512} << 20);
  EXPECT_EQ(tvm_parse_size("lots", &bytes, &context), TVM_BAD_ARGUMENT);
  EXPECT_NE(std::string(context.status.message).find("'lots'"), std::string::npos)
      << context.status.message;
  if (saved != nullptr) setenv("TOLVANEX_MEMORY_LIMIT", kept.c_str(), 1);
  else unsetenv("TOLVANEX_MEMORY_LIMIT");
}

TEST(SizeText, LongTextsAreQuotedShortAndExactAtTheEdges) {
  int64_t bytes = 0;
  tvm_context context;
  tvm_context_init(&context);
  // Exact where a double is not: 2^46 bytes is the largest size, one more refused.
  EXPECT_EQ(tvm_parse_size("70368744177664B", &bytes, &context), TVM_OK);
  EXPECT_EQ(bytes, int64_t{1} << 46);
  EXPECT_EQ(tvm_parse_size("70368744177665B", &bytes, &context), TVM_BAD_ARGUMENT);
  EXPECT_EQ(tvm_parse_size("0.9999999999999999999B", &bytes, &context), TVM_BAD_ARGUMENT);
  EXPECT_EQ(tvm_parse_size("1.0000000000000000001B", &bytes, &context), TVM_OK);
  EXPECT_EQ(bytes, 1);
  const std::string long_text(5000, 'x');
  EXPECT_EQ(tvm_parse_size(long_text.c_str(), &bytes, &context), TVM_BAD_ARGUMENT);
  EXPECT_LT(std::string(context.status.message).size(), 200u);
}

}  // namespace
