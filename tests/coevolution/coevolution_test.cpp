// The coevolution entries (tvm_coev_*) against values worked out by hand:
// APC and ASC of a 3 x 3 matrix, the normalisations, the filters at their
// ties (a share equal to the bound passes; identity equal to the threshold
// is not above it; gaps never count), the ranking's ties and non-finite
// scores, and precision on a tiny case.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tolvanex_models.h"

namespace {

struct Context {
  tvm_context value;
  Context() { tvm_context_init(&value); }
  tvm_context *operator&() { return &value; }
  std::string message() const { return value.status.message; }
};

// Column-major codes from rows.
std::vector<int32_t> column_major(const std::vector<std::vector<int32_t>> &rows) {
  const size_t nrow = rows.size(), ncol = rows[0].size();
  std::vector<int32_t> codes(nrow * ncol);
  for (size_t r = 0; r < nrow; ++r)
    for (size_t c = 0; c < ncol; ++c) codes[r + c * nrow] = rows[r][c];
  return codes;
}

TEST(Corrections, ApcAndAscOfAThreeByThreeByHand) {
  // Column sums off the diagonal 3, 3, 2; total 8; column means 1.5, 1.5, 1;
  // the mean 8 / 6.
  const std::vector<double> s = {0, 2, 1, 2, 0, 1, 1, 1, 0};
  std::vector<double> apc(9), asc(9);
  Context context;
  ASSERT_EQ(tvm_coev_correct(TVM_COEV_APC, 3, s.data(), apc.data(), &context), TVM_OK);
  ASSERT_EQ(tvm_coev_correct(TVM_COEV_ASC, 3, s.data(), asc.data(), &context), TVM_OK);
  const double mean = 8.0 / 6.0;
  EXPECT_DOUBLE_EQ(apc[1], 2 - 1.5 * 1.5 / mean);  // 0.3125
  EXPECT_DOUBLE_EQ(apc[2], 1 - 1.5 * 1.0 / mean);  // -0.125
  EXPECT_DOUBLE_EQ(apc[5], 1 - 1.5 * 1.0 / mean);
  EXPECT_DOUBLE_EQ(asc[1], 2 - (3.0 - mean));
  EXPECT_DOUBLE_EQ(asc[2], 1 - (2.5 - mean));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(std::isnan(apc[4 * i]));
    EXPECT_TRUE(std::isnan(asc[4 * i]));
  }
  EXPECT_EQ(apc[1], apc[3]);
  // The diagonal is ignored: a large one changes nothing off it.
  std::vector<double> heavy = s, again(9);
  heavy[0] = heavy[4] = heavy[8] = 100.0;
  ASSERT_EQ(tvm_coev_correct(TVM_COEV_APC, 3, heavy.data(), again.data(), &context), TVM_OK);
  EXPECT_EQ(again[1], apc[1]);
  // In place, as the header allows.
  std::vector<double> inplace = s;
  ASSERT_EQ(tvm_coev_correct(TVM_COEV_APC, 3, inplace.data(), inplace.data(), &context), TVM_OK);
  EXPECT_EQ(inplace[2], apc[2]);
}

TEST(Corrections, RefusesWhatItCannotCorrect) {
  const double one = 1.0;
  double out = 0.0;
  Context context;
  EXPECT_EQ(tvm_coev_correct(TVM_COEV_APC, 1, &one, &out, &context), TVM_BAD_ARGUMENT);
  EXPECT_NE(context.message().find("order 2 or more"), std::string::npos);
  EXPECT_EQ(tvm_coev_correct(7, 2, &one, &out, &context), TVM_BAD_ARGUMENT);
  EXPECT_EQ(context.value.status.code, TVM_BAD_ARGUMENT);
}

TEST(Corrections, NormalisationsByHandAndNonPositiveDenominators) {
  // H = the diagonal (1, 2), S(0, 1) = 0.5: joint 0.5 / 2.5, min 0.5, max 0.25.
  const std::vector<double> s = {1.0, 0.5, 0.5, 2.0};
  const struct { int32_t how; double expected; } cases[] = {
      {TVM_COEV_JOINT, 0.2}, {TVM_COEV_MIN, 0.5}, {TVM_COEV_MAX, 0.25}};
  Context context;
  for (const auto &c : cases) {
    std::vector<double> out(4);
    ASSERT_EQ(tvm_coev_normalise(c.how, 2, s.data(), nullptr, out.data(), &context), TVM_OK);
    EXPECT_DOUBLE_EQ(out[1], c.expected) << c.how;
    EXPECT_EQ(out[1], out[2]);
  }
  // A column of one symbol (entropy 0) and a NaN entropy give 0, not inf or NaN.
  const std::vector<double> h = {0.0, NAN};
  std::vector<double> out(4, 9.0);
  ASSERT_EQ(tvm_coev_normalise(TVM_COEV_MIN, 2, s.data(), h.data(), out.data(), &context),
            TVM_OK);
  for (double v : out) EXPECT_EQ(v, 0.0);
}

TEST(Filters, SharesEqualToTheBoundPass) {
  // 57 excluded codes in 100 columns at 0.57 (0.57 * 100 rounds below 57);
  // 7 residues in 10 rows at 0.7 (0.7 * 10 rounds above 7).
  std::vector<int32_t> row(100, 0);
  for (int c = 0; c < 57; ++c) row[c] = 20;
  uint8_t keep = 0;
  Context context;
  ASSERT_EQ(tvm_coev_gap_filter(row.data(), 1, 100, 20, 0.57, &keep, &context), TVM_OK);
  EXPECT_EQ(keep, 1);
  ASSERT_EQ(tvm_coev_gap_filter(row.data(), 1, 100, 20, 0.56, &keep, &context), TVM_OK);
  EXPECT_EQ(keep, 0);
  std::vector<int32_t> column = {0, 1, 2, 3, 4, 5, 6, 20, 20, 20};
  ASSERT_EQ(tvm_coev_occupancy_filter(column.data(), 10, 1, 20, 0.7, &keep, &context), TVM_OK);
  EXPECT_EQ(keep, 1);
  EXPECT_EQ(tvm_coev_gap_filter(row.data(), 1, 100, 20, 1.5, &keep, &context),
            TVM_BAD_ARGUMENT);
  EXPECT_NE(context.message().find("max_fraction"), std::string::npos);
}

TEST(Filters, IdentityIsOverResiduesAndATieIsNotAbove) {
  const auto codes = column_major({
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {0, 0, 0, 0, 0, 0, 0, 1, 1, 1},     // 7 of 10 like the first
      {0, 0, 0, 0, 0, 0, 0, 0, 20, 20},   // 8 of 8 residues like the first
      {20, 20, 20, 20, 20, 20, 20, 20, 20, 20},  // no residue: like nothing
      {20, 20, 20, 20, 20, 20, 20, 20, 20, 20},
  });
  const struct { double threshold; std::vector<uint8_t> kept; } cases[] = {
      {0.7, {1, 1, 0, 1, 1}},   // 7/10 is not above 0.7; 8/8 is
      {0.69, {1, 0, 0, 1, 1}},
      {1.0, {1, 1, 1, 1, 1}},   // nothing is above 1
  };
  Context context;
  for (const auto &c : cases) {
    std::vector<uint8_t> keep(5, 9);
    ASSERT_EQ(tvm_coev_identity_filter(codes.data(), 5, 10, 20, c.threshold, keep.data(),
                                       &context),
              TVM_OK);
    EXPECT_EQ(keep, c.kept) << c.threshold;
  }
  // Greedy in row order: a row is compared with the kept rows only, so a
  // row like a dropped one may stay.
  const auto chain = column_major({{0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 1, 1}});
  std::vector<uint8_t> keep(3);
  ASSERT_EQ(tvm_coev_identity_filter(chain.data(), 3, 4, 20, 0.7, keep.data(), &context), TVM_OK);
  EXPECT_EQ(keep, (std::vector<uint8_t>{1, 0, 1}));
}

TEST(Filters, LowMeffRule) {
  EXPECT_EQ(tvm_coev_meff_is_low(4.999), 1);
  EXPECT_EQ(tvm_coev_meff_is_low(TVM_COEV_LOW_MEFF), 0);
  EXPECT_EQ(tvm_coev_meff_is_low(NAN), 0);
}

TEST(Ranking, TiesInIndexOrderAndNonFiniteNeverRanked) {
  const std::vector<double> values = {0.5, NAN, 0.9, 0.5, INFINITY, -1.0, 0.5};
  std::vector<int64_t> order(7, -1);
  int64_t ranked = 0;
  Context context;
  ASSERT_EQ(tvm_coev_rank(7, values.data(), 7, order.data(), &ranked, &context), TVM_OK);
  ASSERT_EQ(ranked, 5);
  EXPECT_EQ(std::vector<int64_t>(order.begin(), order.begin() + 5),
            (std::vector<int64_t>{2, 0, 3, 6, 5}));
  ASSERT_EQ(tvm_coev_rank(7, values.data(), 2, order.data(), &ranked, &context), TVM_OK);
  EXPECT_EQ(ranked, 2);
}

TEST(Ranking, PairsBySeparationInColumnsOrResidueNumbers) {
  // 4 columns; S(0, 1) = S(2, 3) = 3 (a tie: row-major order), S(0, 3) = 2,
  // S(1, 2) NaN, the others 1.
  const double nan = NAN;
  const std::vector<double> s = {0, 3, 1, 2,  3, 0, nan, 1,  1, nan, 0, 3,  2, 1, 3, 0};
  std::vector<int64_t> pairs(12, -1);
  int64_t count = 0;
  Context context;
  ASSERT_EQ(tvm_coev_rank_pairs(4, s.data(), 1, nullptr, pairs.data(), &count, &context), TVM_OK);
  ASSERT_EQ(count, 5);
  EXPECT_EQ(std::vector<int64_t>(pairs.begin(), pairs.begin() + 10),
            (std::vector<int64_t>{0, 1, 2, 3, 0, 3, 0, 2, 1, 3}));
  ASSERT_EQ(tvm_coev_rank_pairs(4, s.data(), 2, nullptr, pairs.data(), &count, &context), TVM_OK);
  EXPECT_EQ(count, 3);  // (0, 3), (0, 2), (1, 3)
  // Residue numbers 10, 11, -1 (unnumbered), 20: pairs with column 2 go.
  const std::vector<int64_t> numbers = {10, 11, -1, 20};
  ASSERT_EQ(tvm_coev_rank_pairs(4, s.data(), 5, numbers.data(), pairs.data(), &count, &context),
            TVM_OK);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(std::vector<int64_t>(pairs.begin(), pairs.begin() + 4),
            (std::vector<int64_t>{0, 3, 1, 3}));
}

TEST(Contacts, MappedPairsDistancesAndContacts) {
  // Columns 0, 2, 5 mapped to residues numbered 10, 11, 20.
  const std::vector<int64_t> columns = {0, 2, 5}, numbers = {10, 11, 20};
  std::vector<int64_t> i(3), j(3);
  int64_t found = 0;
  Context context;
  ASSERT_EQ(tvm_coev_mapped_pairs(3, columns.data(), numbers.data(), 5, i.data(), j.data(),
                                  &found, &context),
            TVM_OK);
  ASSERT_EQ(found, 2);
  EXPECT_EQ(i[0], 0);
  EXPECT_EQ(j[0], 5);
  EXPECT_EQ(i[1], 2);
  EXPECT_EQ(j[1], 5);
  // A 3-4-5 triangle: the distance 5 is within a cutoff of 5.
  const std::vector<double> xyz = {0, 0, 0, 3, 4, 0, 9, 0, 0};
  const std::vector<int64_t> a = {0, 0, -1}, b = {1, 2, 1};
  std::vector<double> d(3);
  std::vector<uint8_t> contact(3, 9);
  ASSERT_EQ(tvm_coev_pair_distances(3, xyz.data(), 3, a.data(), b.data(), 5.0, d.data(),
                                    contact.data(), &context),
            TVM_OK);
  EXPECT_EQ(d[0], 5.0);
  EXPECT_EQ(d[1], 9.0);
  EXPECT_TRUE(std::isnan(d[2]));
  EXPECT_EQ(contact, (std::vector<uint8_t>{1, 0, 0}));
  const std::vector<int64_t> outside = {3};
  EXPECT_EQ(tvm_coev_pair_distances(3, xyz.data(), 1, outside.data(), b.data(), 5.0, d.data(),
                                    nullptr, &context),
            TVM_BAD_ARGUMENT);
}

TEST(Contacts, PrecisionAtDepthsOnATinyCase) {
  // Ranked: 0 (0.9), 2 and 3 (0.8, in index order), 4 (0.1); 1 is NaN.
  // Contacts along the ranking: yes, no, yes, yes.
  const std::vector<double> scores = {0.9, NAN, 0.8, 0.8, 0.1};
  const std::vector<uint8_t> contact = {1, 1, 0, 1, 1};
  const std::vector<int64_t> counts = {1, 2, 3, 4, 10};
  std::vector<double> precision(5);
  Context context;
  ASSERT_EQ(tvm_coev_precision(5, scores.data(), contact.data(), 5, counts.data(),
                               precision.data(), &context),
            TVM_OK);
  EXPECT_EQ(precision, (std::vector<double>{1.0, 0.5, 2.0 / 3.0, 0.75, 0.75}));
  const std::vector<double> none = {NAN};
  ASSERT_EQ(tvm_coev_precision(1, none.data(), contact.data(), 1, counts.data(),
                               precision.data(), &context),
            TVM_OK);
  EXPECT_TRUE(std::isnan(precision[0]));
  int64_t depths[TVM_COEV_DEPTHS];
  ASSERT_EQ(tvm_coev_depth_counts(242, depths, &context), TVM_OK);
  EXPECT_EQ(std::vector<int64_t>(depths, depths + 4), (std::vector<int64_t>{24, 48, 121, 242}));
  ASSERT_EQ(tvm_coev_depth_counts(3, depths, &context), TVM_OK);
  EXPECT_EQ(std::vector<int64_t>(depths, depths + 4), (std::vector<int64_t>{1, 1, 1, 3}));
}

TEST(Letters, ContentByHandAtTheNinetyPercentLine) {
  // Gaps and '*' aside; lower case counts. 10 nucleic of 11 letters is
  // nucleic (RNA: more U than T), 9 of 11 is below the 90% line.
  const struct { const char *text; int32_t looks; int64_t counts[4]; } cases[] = {
      {"ACGUu-.~*ACGUNX", TVM_COEV_LOOKS_RNA, {11, 10, 3, 0}},
      {"ACGTTACGUXX--", TVM_COEV_LOOKS_PROTEIN, {11, 9, 1, 2}},
      {"acgtuacgtn", TVM_COEV_LOOKS_DNA, {10, 10, 1, 2}},
      {"----", TVM_COEV_LOOKS_PROTEIN, {0, 0, 0, 0}},
  };
  Context context;
  for (const auto &c : cases) {
    const std::string text = c.text;
    int64_t counts[4] = {-1, -1, -1, -1};
    int32_t looks = -1;
    ASSERT_EQ(tvm_coev_letter_content(reinterpret_cast<const uint8_t *>(text.data()),
                                      static_cast<int64_t>(text.size()), counts, &looks,
                                      &context),
              TVM_OK);
    EXPECT_EQ(looks, c.looks) << text;
    EXPECT_EQ(std::vector<int64_t>(counts, counts + 4),
              std::vector<int64_t>(c.counts, c.counts + 4))
        << text;
  }
}

TEST(Letters, RowsPaddedWithGapsAtTheEnd) {
  // Rows as strings; the library reads them column-major.
  auto padded = [](const std::vector<std::string> &rows, int64_t *low, int64_t *high) {
    const size_t nrow = rows.size(), ncol = rows[0].size();
    std::vector<uint8_t> letters(nrow * ncol);
    for (size_t r = 0; r < nrow; ++r)
      for (size_t c = 0; c < ncol; ++c) letters[r + c * nrow] = static_cast<uint8_t>(rows[r][c]);
    int32_t flag = -1;
    Context context;
    EXPECT_EQ(tvm_coev_padded_rows(letters.data(), static_cast<int64_t>(nrow),
                                   static_cast<int64_t>(ncol), &flag, low, high, &context),
              TVM_OK);
    return flag;
  };
  int64_t low = -1, high = -1;
  EXPECT_EQ(padded({"MKTAYI", "MKTA--", "MK...."}, &low, &high), 1);
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 4);
  EXPECT_EQ(padded({"MKTAYI", "------", "MKT---"}, &low, &high), 1);  // a row of gaps: 6
  EXPECT_EQ(high, 6);
  EXPECT_EQ(padded({"MK-AYI", "MKTA--"}, &low, &high), 0);  // a gap inside a row
  EXPECT_EQ(padded({"MKTA--", "MKTA--"}, &low, &high), 0);  // runs of one length
  EXPECT_EQ(padded({"MKTAYI", "MKTAYI"}, &low, &high), 0);  // no gap
  EXPECT_EQ(padded({"MKTA--"}, &low, &high), 0);            // one row
}

}  // namespace
