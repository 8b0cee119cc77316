// The asymmetric pseudo-likelihood's C contract: a fit over the budget
// refused with the estimate tvm_plm_asymmetric_memory states and nothing
// written, a cancelled fit leaving its outputs alone, the peak the fit's
// buffers held within its estimate, and the whole fit the same bits as its
// columns fitted in two ranges and scored range by range.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "tolvanex_models.h"

namespace {

// Codes are stored column by column: row n of column c is at n + c * 50, and a score matrix holds
// 20 * 20 = 400 values.
constexpr int64_t kRows = 50, kCols = 20;
constexpr int32_t kStates = 5;

// The planted copy is made after all 1000 draws, so it shifts no other column's codes. The same
// seed gives the same alignment on every platform.
std::vector<int32_t> random_codes(unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<int32_t> codes(static_cast<size_t>(kRows * kCols));
  for (auto &c : codes) c = static_cast<int32_t>(rng() % kStates);
  for (int64_t n = 0; n < kRows; ++n)  // columns 3 and 11 agree
    codes[static_cast<size_t>(n + 11 * kRows)] = codes[static_cast<size_t>(n + 3 * kRows)];
  return codes;
}

tvm_context context_of(int32_t threads, int64_t memory_limit = 0, tvm_progress progress = nullptr) {
  tvm_context c;
  tvm_context_init(&c);
  c.threads = threads;
  c.memory_limit = memory_limit;
  c.progress = progress;
  return c;
}

// These settings are repeated in the tvm_plm_fit_columns and tvm_plm_asymmetric_scores calls
// below, and the 3 in the tvm_plm_asymmetric_memory call. Change them together, or the bit
// comparison and the budget checks compare different fits.
int fit(const std::vector<int32_t> &codes, tvm_context &c, std::vector<double> &scores,
        double &objective) {
  return tvm_plm_fit_asymmetric(codes.data(), kRows, kCols, kStates, nullptr, 0.01, 0.4, 1e-3, 200,
                                3, kStates - 1, scores.data(), nullptr, &objective, nullptr,
                                nullptr, nullptr, &c);
}

// memcmp is stricter than ==: it tells 0.0 from -0.0 and lets no rounding difference pass. The
// size test comes first so that it never reads past the shorter vector.
bool same_bits(const std::vector<double> &x, const std::vector<double> &y) {
  return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0;
}

int stop_now(const char *, double, double, void *) { return 1; }

TEST(AsymmetricFit, RefusedOverTheBudgetWithItsEstimateAndNothingWritten) {
  const std::vector<int32_t> codes = random_codes(1);
  tvm_context probe = context_of(2);
  int64_t need = 0;
  ASSERT_EQ(tvm_plm_asymmetric_memory(kRows, kCols, kStates, 3, &need, &probe), TVM_OK);
  // -7 marks the outputs, so a write made before the refusal or the cancellation shows up in the
  // checks below.
  std::vector<double> scores(static_cast<size_t>(kCols * kCols), -7.0);
  double objective = -7.0;
  tvm_context c = context_of(2, need - 1);
  EXPECT_EQ(fit(codes, c, scores, objective), TVM_TOO_LARGE);
  EXPECT_EQ(c.estimate_bytes, need);
  EXPECT_NE(std::strstr(c.status.message, "the asymmetric pseudo-likelihood fit of 20 columns"),
            nullptr) << c.status.message;
  EXPECT_EQ(objective, -7.0);
  for (double s : scores) ASSERT_EQ(s, -7.0);

  // With a limit of 0 the budget cannot refuse this fit, so the callback is what ends it.
  tvm_context cancelled = context_of(2, 0, stop_now);
  EXPECT_EQ(fit(codes, cancelled, scores, objective), TVM_CANCELLED);
  EXPECT_EQ(objective, -7.0);
  for (double s : scores) ASSERT_EQ(s, -7.0);

  // A limit of exactly the estimate must pass where one byte less was refused, which pins the
  // boundary. The peak must be above 0, or the bound after it would hold for a fit that measured
  // nothing.
  tvm_context enough = context_of(2, need);
  ASSERT_EQ(fit(codes, enough, scores, objective), TVM_OK) << enough.status.message;
  EXPECT_GT(enough.peak_bytes, 0);
  EXPECT_LE(enough.peak_bytes, enough.estimate_bytes);
}

TEST(AsymmetricFit, TheWholeFitIsItsColumnsInTwoRangesScoredRangeByRange) {
  const std::vector<int32_t> codes = random_codes(2);
  std::vector<double> whole(static_cast<size_t>(kCols * kCols));
  double objective = 0.0;
  tvm_context c = context_of(3);
  ASSERT_EQ(fit(codes, c, whole, objective), TVM_OK) << c.status.message;
  // Each column's block is 20 * 5 * 5 = 500 values, so a holds 7 * 500 = 3500 and b 13 * 500 =
  // 6500.
  const int64_t cut = 7, block = kCols * kStates * kStates;
  std::vector<double> a(static_cast<size_t>(cut * block)), b(static_cast<size_t>((kCols - cut) * block));
  tvm_context ca = context_of(1), cb = context_of(2);
  ASSERT_EQ(tvm_plm_fit_columns(codes.data(), kRows, kCols, kStates, nullptr, 0.01, 0.4, 1e-3, 200, 3,
                                0, cut, nullptr, a.data(), nullptr, nullptr, nullptr, nullptr, &ca),
            TVM_OK);
  // The range is a first column and a count, not an end: 7 and 13 cover columns 7 to 19.
  ASSERT_EQ(tvm_plm_fit_columns(codes.data(), kRows, kCols, kStates, nullptr, 0.01, 0.4, 1e-3, 200, 3,
                                cut, kCols - cut, nullptr, b.data(), nullptr, nullptr, nullptr,
                                nullptr, &cb),
            TVM_OK);
  std::vector<double> split(static_cast<size_t>(kCols * kCols), 0.0);
  tvm_context s = context_of(2);
  ASSERT_EQ(tvm_plm_asymmetric_scores(kCols, kStates, kStates - 1, 0, cut, a.data(), 0, cut, a.data(),
                                      split.data(), &s), TVM_OK);
  ASSERT_EQ(tvm_plm_asymmetric_scores(kCols, kStates, kStates - 1, 0, cut, a.data(), cut, kCols - cut,
                                      b.data(), split.data(), &s), TVM_OK);
  // The range pair (7 to 19, 0 to 6) is never passed, yet the comparison below covers those cells
  // too.
  ASSERT_EQ(tvm_plm_asymmetric_scores(kCols, kStates, kStates - 1, cut, kCols - cut, b.data(), cut,
                                      kCols - cut, b.data(), split.data(), &s), TVM_OK);
  EXPECT_TRUE(same_bits(whole, split));
  // The planted pair scores highest in its row.
  for (int64_t j = 0; j < kCols; ++j)
    if (j != 11 && j != 3) {
      EXPECT_GT(whole[3 + 11 * kCols], whole[3 + j * kCols]);
    }
}

}  // namespace
