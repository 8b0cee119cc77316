// The four coupling routines against their literal versions, bit for bit,
// and the behaviours a caller relies on: what is assigned or added, the
// guards, the log flag, and the NaN signal on bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bits.hpp"
#include "reference/coupling.hpp"
#include "tolvanex.h"

namespace {

using tolvanex::test::AllNaN;
using tolvanex::test::SameBits;
using tolvanex::test::sentinels;

enum class Routine { ormi, sumi, esmi, demi };
constexpr Routine kAll[] = {Routine::ormi, Routine::sumi, Routine::esmi, Routine::demi};

const char *name(Routine r) {
  switch (r) {
    case Routine::ormi: return "computeORMI";
    case Routine::sumi: return "computeSUMI";
    case Routine::esmi: return "computeESMI";
    case Routine::demi: return "computeDEMI";
  }
  return "?";
}

struct Call {
  std::vector<std::int32_t> symbols;
  std::int32_t ncol = 0, nrow = 0, q = 1, g = 0, logflag = 0;
};

void call_library(Routine r, const Call &c, double *scores) {
  switch (r) {
    case Routine::ormi: computeORMI(c.symbols.data(), &c.ncol, &c.nrow, scores, &c.q, &c.logflag); break;
    case Routine::sumi: computeSUMI(c.symbols.data(), &c.ncol, &c.nrow, scores, &c.g, &c.q, &c.logflag); break;
    case Routine::esmi: computeESMI(c.symbols.data(), &c.ncol, &c.nrow, scores, &c.g, &c.q, &c.logflag); break;
    case Routine::demi: computeDEMI(c.symbols.data(), &c.ncol, &c.nrow, scores, &c.g, &c.q, &c.logflag); break;
  }
}

void call_reference(Routine r, const Call &c, double *scores) {
  namespace ref = tolvanex::reference;
  switch (r) {
    case Routine::ormi: ref::computeORMI(c.symbols.data(), &c.ncol, &c.nrow, scores, &c.q, &c.logflag); break;
    case Routine::sumi: ref::computeSUMI(c.symbols.data(), &c.ncol, &c.nrow, scores, &c.g, &c.q, &c.logflag); break;
    case Routine::esmi: ref::computeESMI(c.symbols.data(), &c.ncol, &c.nrow, scores, &c.g, &c.q, &c.logflag); break;
    case Routine::demi: ref::computeDEMI(c.symbols.data(), &c.ncol, &c.nrow, scores, &c.g, &c.q, &c.logflag); break;
  }
}

std::vector<double> run_library(Routine r, const Call &c, std::vector<double> scores) {
  call_library(r, c, scores.data());
  return scores;
}

std::vector<double> run_reference(Routine r, const Call &c, std::vector<double> scores) {
  call_reference(r, c, scores.data());
  return scores;
}

// Columns of several kinds, so that the zero cells, the excluded codes and
// the guards all occur: uniform, skewed towards a few codes, constant,
// mostly excluded, and copies of an earlier column.
Call random_call(std::mt19937_64 &rng, int nrow, int ncol, int q, int g) {
  Call c;
  c.nrow = nrow;
  c.ncol = ncol;
  c.q = q;
  c.g = g;
  c.symbols.resize(static_cast<std::size_t>(nrow) * ncol);
  std::uniform_int_distribution<int> code(0, q - 1), kind(0, 5);
  for (int col = 0; col < ncol; ++col) {
    const int k = kind(rng);
    const int fixed = code(rng);
    for (int r = 0; r < nrow; ++r) {
      int v = code(rng);
      if (k == 1) v = code(rng) % (1 + q / 4);                       // few codes
      if (k == 2) v = fixed;                                        // constant
      if (k == 3 && g > 0 && code(rng) % 3 != 0) v = q - 1 - code(rng) % g;  // mostly excluded
      if (k == 4 && col > 0) v = c.symbols[r + (col - 1) * static_cast<std::size_t>(nrow)];
      c.symbols[r + col * static_cast<std::size_t>(nrow)] = v;
    }
  }
  return c;
}

TEST(Coupling, MatchesLiteralVersionsOnRandomMatrices) {
  std::mt19937_64 rng(20261222);
  const int rows[] = {0, 1, 2, 3, 5, 17, 64, 301};
  const int logflags[] = {0, 1, 2, -1};
  int cases = 0;
  for (int nrow : rows)
    for (int trial = 0; trial < 12; ++trial) {
      std::uniform_int_distribution<int> qd(1, 25), cd(1, 12);
      int q = qd(rng);
      if (trial == 0) q = 22;
      if (trial == 1) q = 23;
      std::uniform_int_distribution<int> gd(0, q);
      int g = gd(rng);
      if (trial < 2) g = 1;
      Call c = random_call(rng, nrow, cd(rng), q, g);
      c.logflag = logflags[trial % 4];
      const auto fill = sentinels(static_cast<std::size_t>(c.ncol) * c.ncol);
      for (Routine r : kAll) {
        SCOPED_TRACE(std::string(name(r)) + " N=" + std::to_string(nrow) + " ncol=" +
                     std::to_string(c.ncol) + " q=" + std::to_string(q) + " g=" +
                     std::to_string(g) + " log=" + std::to_string(c.logflag));
        // ORMI adds: give it both a zeroed and a sentinel-filled matrix.
        std::vector<double> zeros(fill.size(), 0.0);
        EXPECT_TRUE(SameBits(run_reference(r, c, zeros), run_library(r, c, zeros)));
        EXPECT_TRUE(SameBits(run_reference(r, c, fill), run_library(r, c, fill)));
        ++cases;
      }
    }
  EXPECT_GT(cases, 0);
}

// Column blocks of every width the kernels group pairs by, and a longer
// alignment-like matrix.
TEST(Coupling, MatchesLiteralVersionsAcrossColumnCounts) {
  std::mt19937_64 rng(7);
  for (int ncol = 1; ncol <= 13; ++ncol) {
    Call c = random_call(rng, 200, ncol, 21, 1);
    const std::vector<double> zeros(static_cast<std::size_t>(ncol) * ncol, 0.0);
    for (Routine r : kAll) {
      SCOPED_TRACE(std::string(name(r)) + " ncol=" + std::to_string(ncol));
      EXPECT_TRUE(SameBits(run_reference(r, c, zeros), run_library(r, c, zeros)));
    }
  }
}

// Each code width the kernels count with: lane-scaled bytes up to 32 codes,
// plain bytes up to 256, the caller's int32 codes beyond.
TEST(Coupling, MatchesLiteralVersionsAcrossCodeWidths) {
  std::mt19937_64 rng(11);
  for (int q : {32, 33, 256, 257, 300}) {
    Call c = random_call(rng, q <= 256 ? 150 : 40, 11, q, 3);
    c.logflag = q == 300;
    const std::vector<double> zeros(static_cast<std::size_t>(c.ncol) * c.ncol, 0.0);
    for (Routine r : kAll) {
      SCOPED_TRACE(std::string(name(r)) + " q=" + std::to_string(q));
      EXPECT_TRUE(SameBits(run_reference(r, c, zeros), run_library(r, c, zeros)));
    }
  }
}

TEST(Coupling, NonPositiveColumnCountLeavesScoresUntouched) {
  for (std::int32_t ncol : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
    Call c;
    c.ncol = ncol;
    c.nrow = 3;
    c.q = 2;
    c.symbols = {0, 1, 0};
    const auto fill = sentinels(4);
    for (Routine r : kAll) EXPECT_TRUE(SameBits(fill, run_library(r, c, fill))) << name(r);
  }
}

double score_of(Routine r, const Call &c, int row, int col) {
  return run_library(r, c, std::vector<double>(static_cast<std::size_t>(c.ncol) * c.ncol, 0.0))
      [row + col * c.ncol];
}

Call matrix(int nrow, int q, int g, std::vector<std::vector<int>> columns, int logflag = 0) {
  Call c;
  c.nrow = nrow;
  c.q = q;
  c.g = g;
  c.logflag = logflag;
  c.ncol = static_cast<int>(columns.size());
  for (auto &col : columns) c.symbols.insert(c.symbols.end(), col.begin(), col.end());
  return c;
}

// Edge cases whose values are fixed exactly, as a table.
TEST(Coupling, EdgeCaseValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char *what;
    Routine routine;
    Call call;
    int row, col;
    double expected;
  };
  const Case cases[] = {
      {"ORMI N = 0 gives 0 * inf", Routine::ormi, matrix(0, 3, 0, {{}, {}}), 0, 1, nan},
      {"ORMI constant column scores 0", Routine::ormi, matrix(4, 3, 0, {{2, 2, 2, 2}, {0, 1, 2, 0}}), 0, 1, 0.0},
      {"ORMI constant column, log", Routine::ormi, matrix(4, 3, 0, {{2, 2, 2, 2}, {0, 1, 2, 0}}, 1), 0, 0, -inf},
      {"SUMI all-excluded column scores 0.0, log or not", Routine::sumi, matrix(3, 3, 1, {{2, 2, 2}, {0, 1, 0}}, 1), 0, 1, 0.0},
      {"SUMI g = q", Routine::sumi, matrix(3, 3, 3, {{0, 1, 2}, {1, 1, 0}}, 1), 1, 1, 0.0},
      {"SUMI N = 0", Routine::sumi, matrix(0, 3, 1, {{}, {}}, 1), 0, 1, 0.0},
      {"SUMI one shared ordinary row, log", Routine::sumi, matrix(3, 3, 1, {{0, 2, 2}, {1, 0, 2}}, 1), 0, 1, -inf},
      {"SUMI one shared ordinary row", Routine::sumi, matrix(3, 3, 1, {{0, 2, 2}, {1, 0, 2}}), 0, 1, 0.0},
      {"ESMI one shared ordinary row, log", Routine::esmi, matrix(3, 3, 1, {{0, 2, 1}, {1, 0, 2}}, 1), 0, 1, 0.0},
      {"ESMI N = 0, log", Routine::esmi, matrix(0, 3, 1, {{}}, 1), 0, 0, 0.0},
      {"ESMI g = q, log", Routine::esmi, matrix(2, 2, 2, {{0, 1}, {1, 0}}, 1), 0, 1, 0.0},
      {"ESMI constant ordinary column, log", Routine::esmi, matrix(3, 3, 1, {{1, 1, 1}}, 1), 0, 0, -inf},
      {"DEMI N = 0, log", Routine::demi, matrix(0, 3, 1, {{}}, 1), 0, 0, -inf},
      {"DEMI constant column", Routine::demi, matrix(3, 3, 1, {{1, 1, 1}}), 0, 0, 0.0},
      {"DEMI all-excluded diagonal", Routine::demi, matrix(3, 3, 1, {{2, 2, 2}}), 0, 0, 0.0},
      {"DEMI disjoint ordinary rows score H_i + H_j", Routine::demi,
       matrix(4, 3, 1, {{0, 1, 2, 2}, {2, 2, 0, 0}}), 0, 1, 1.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(tolvanex::test::same_bits(c.expected, score_of(c.routine, c.call, c.row, c.col)))
        << tolvanex::test::describe(score_of(c.routine, c.call, c.row, c.col));
  }
}

TEST(Coupling, IdenticalColumnsScoreTheirEntropyAndTheMatrixIsSymmetric) {
  std::mt19937_64 rng(3);
  Call c = random_call(rng, 90, 5, 21, 1);
  for (int r = 0; r < c.nrow; ++r) c.symbols[r + 3 * 90] = c.symbols[r + 1 * 90];
  for (Routine r : kAll) {
    const auto s = run_library(r, c, std::vector<double>(25, 0.0));
    EXPECT_TRUE(SameBits(&s[1 + 1 * 5], &s[1 + 3 * 5], 1)) << name(r);
    EXPECT_TRUE(SameBits(&s[3 + 3 * 5], &s[3 + 1 * 5], 1)) << name(r);
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 5; ++j) EXPECT_TRUE(SameBits(&s[i + j * 5], &s[j + i * 5], 1));
  }
}

// The bound of 21 ordinary codes on DEMI's tallies: with 21 ordinary codes
// the excluded rows leave the counts, with 22 they stay.
TEST(Coupling, DemiTalliesStopAboveTwentyOneOrdinaryCodes) {
  for (int q : {22, 23}) {
    const int ex = q - 1;
    Call c = matrix(4, q, 1, {{0, ex, ex, ex}});
    const double s = score_of(Routine::demi, c, 0, 0);
    // Over its one ordinary row the column has no entropy; normalised by all
    // four rows, its single code contributes -(1/4) log2(1/4) = 0.5 bit.
    EXPECT_EQ(s, q == 22 ? 0.0 : 0.5) << "q = " << q;
  }
}

// ORMI adds to what the matrix holds, and scales every element once.
TEST(Coupling, OrmiAddsThenScales) {
  Call c = matrix(2, 2, 0, {{0, 1}, {0, 1}});
  std::vector<double> s = {2.0, 4.0, 6.0, 8.0};
  call_library(Routine::ormi, c, s.data());
  // f = N * entropy = 2 for every pair; (v + 2) * 0.5.
  EXPECT_EQ(s, (std::vector<double>{2.0, 3.0, 4.0, 5.0}));
}

// Bad input fills all ncol x ncol scores with NaN and touches nothing else.
TEST(Coupling, BadInputFillsScoresWithNaN) {
  struct Case {
    const char *what;
    Call call;
    bool ormi_applies;  // ORMI has no g
  };
  const Case cases[] = {
      {"code equal to q", matrix(3, 3, 1, {{0, 1, 3}, {0, 0, 0}}), true},
      {"negative code", matrix(3, 3, 1, {{0, 1, 2}, {0, -1, 0}}), true},
      {"1-based codes with q = 21", matrix(2, 21, 1, {{21, 1}, {5, 6}}), true},
      {"q = 0", matrix(2, 0, 0, {{0, 0}}), true},
      {"q < 0", matrix(2, -4, 0, {{0, 0}}), true},
      {"N < 0", matrix(-1, 3, 0, {{}, {}}), true},
      {"g < 0", matrix(2, 3, -1, {{0, 1}}), false},
      {"g > q", matrix(2, 3, 4, {{0, 1}}), false},
  };
  for (const Case &c : cases) {
    for (Routine r : kAll) {
      if (r == Routine::ormi && !c.ormi_applies) continue;
      SCOPED_TRACE(std::string(c.what) + ", " + name(r));
      const std::size_t n = static_cast<std::size_t>(c.call.ncol) * c.call.ncol;
      // One guard element past the end must keep its value.
      std::vector<double> s = sentinels(n + 1);
      call_library(r, c.call, s.data());
      EXPECT_TRUE(AllNaN(s.data(), n));
      EXPECT_EQ(s[n], sentinels(n + 1)[n]);
    }
  }
}

}  // namespace
