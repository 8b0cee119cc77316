// buildInteract: the interaction matrix against its literal version on
// random block layouts, the stated layouts by hand, and the bad-input fill.
#include "tolvanex.h"

#include "bits.hpp"
#include "reference/assembly.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

using tolvanex::test::AllNaN;
using tolvanex::test::SameBits;

// Tables whose entries name their source: W(u, v) = 1000 + u + 100 v and
// X(u, v) = -(1000 + u + 100 v), so an entry of the result tells which table
// and which element it came from.
struct Interaction {
  std::int32_t N, R;
  std::vector<std::int32_t> ti, lengths;
  std::vector<double> W, X;

  Interaction(std::int32_t order, std::int32_t rows, std::vector<std::int32_t> blocks)
      : N(order), R(rows), ti(order), lengths(std::move(blocks)),
        W(std::size_t(rows) * rows), X(W.size()) {
    for (std::int32_t v = 0; v < R; ++v)
      for (std::int32_t u = 0; u < R; ++u) {
        W[at(u, v)] = 1000.0 + u + 100.0 * v;
        X[at(u, v)] = -(1000.0 + u + 100.0 * v);
      }
    for (std::int32_t r = 0; r < N; ++r) ti[r] = (3 * r + 1) % R;
  }
  std::size_t at(std::int32_t u, std::int32_t v) const { return std::size_t(u) + std::size_t(v) * R; }
  double within(std::int32_t r, std::int32_t c) const { return W[at(ti[r], ti[c])]; }
  double between(std::int32_t r, std::int32_t c) const { return X[at(ti[r], ti[c])]; }

  std::vector<double> run_library() const {
    std::vector<double> out = tolvanex::test::sentinels(std::size_t(N) * N);
    const std::int32_t count = static_cast<std::int32_t>(lengths.size());
    buildInteract(ti.data(), &N, W.data(), X.data(), &R, lengths.data(), &count, out.data());
    return out;
  }
  std::vector<double> run_literal() const {
    std::vector<double> out = tolvanex::test::sentinels(std::size_t(N) * N);
    const std::int32_t count = static_cast<std::int32_t>(lengths.size());
    tolvanex::reference::buildInteract(ti.data(), &N, W.data(), X.data(), &R, lengths.data(),
                                       &count, out.data());
    return out;
  }
};

// Random lengths that keep every writing block inside 0..N: zeros,
// negatives that move back without leaving 0, blocks that rewrite earlier
// columns, and layouts that stop short of N.
std::vector<std::int32_t> random_layout(std::mt19937_64 &rng, std::int32_t N) {
  std::vector<std::int32_t> lengths;
  std::int64_t start = 0;
  const int count = 1 + int(rng() % 6);
  for (int t = 0; t < count; ++t) {
    std::int32_t len;
    switch (rng() % 4) {
      case 0: len = 0; break;
      case 1: len = -std::int32_t(rng() % (start + 1)); break;  // stays >= 0
      default: len = std::int32_t(rng() % (N - start + 1));    // stays <= N
    }
    lengths.push_back(len);
    start += len;
  }
  return lengths;
}

TEST(buildInteract, MatchesLiteralOnRandomLayouts) {
  std::mt19937_64 rng(3);
  for (std::int32_t N : {1, 2, 3, 8, 31}) {
    for (std::int32_t R : {1, 2, 5, 40}) {
      for (int trial = 0; trial < 20; ++trial) {
        Interaction m(N, R, random_layout(rng, N));
        for (auto &t : m.ti) t = std::int32_t(rng() % R);
        for (auto &v : m.W) v = tolvanex::test::awkward_double(rng);
        for (auto &v : m.X) v = tolvanex::test::awkward_double(rng);
        ASSERT_TRUE(SameBits(m.run_literal(), m.run_library()))
            << "N=" << N << " R=" << R << " blocks=" << m.lengths.size();
      }
    }
  }
}

// The copies carry every bit, NaN payloads and signed zeros included.
TEST(buildInteract, CopiesBitsUnchanged) {
  Interaction m(3, 2, {3});
  const double payload_nan = std::bit_cast<double>(std::uint64_t{0x7ff4000000000abcULL});
  m.W = {-0.0, payload_nan, std::numeric_limits<double>::denorm_min(), -0.0};
  m.ti = {0, 1, 0};
  const std::vector<double> out = m.run_library();
  for (std::int32_t c = 0; c < 3; ++c)
    for (std::int32_t r = 0; r < 3; ++r)
      EXPECT_EQ(std::bit_cast<std::uint64_t>(m.within(r, c)),
                std::bit_cast<std::uint64_t>(out[r + std::size_t(c) * 3]))
          << "(" << r << ", " << c << ")";
}

// blockCount 0 or negative: only the count is read, the matrix is kept.
TEST(buildInteract, NoBlocksReadsNothingWritesNothing) {
  for (std::int32_t count : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
    std::vector<double> out = tolvanex::test::sentinels(9);
    const std::vector<double> before = out;
    buildInteract(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, out.data());
    EXPECT_TRUE(SameBits(before, out)) << "blockCount=" << count;
  }
}

// Source of entry (r, c) for the stated layouts: 'W', 'X', or '.' for an
// element that keeps its prior content.
struct Layout {
  const char *what;
  std::int32_t N;
  std::vector<std::int32_t> lengths;
  std::vector<const char *> source;  // row r of the result, one char per column
};

TEST(buildInteract, StatedLayoutsByHand) {
  const Layout cases[] = {
      {"one block of length N", 3, {3}, {"WWW", "WWW", "WWW"}},
      {"N blocks of length 1", 3, {1, 1, 1}, {"WXX", "XWX", "XXW"}},
      {"lengths 2, 3 leave columns 5, 6 and rows 5, 6 of the blocks",
       7,
       {2, 3},
       {"WWXXX..", "WWXXX..", "XXWWW..", "XXWWW..", "XXWWW..", "XXXXX..", "XXXXX.."}},
      {"lengths 3, 0, 4: the empty block writes nothing",
       7,
       {3, 0, 4},
       {"WWWXXXX", "WWWXXXX", "WWWXXXX", "XXXWWWW", "XXXWWWW", "XXXWWWW", "XXXWWWW"}},
      {"lengths 3, -2, 2: the last block rewrites columns 1, 2 afresh",
       4,
       {3, -2, 2},
       {"WXX.", "WWW.", "WWW.", "XXX."}},
      {"lengths 0, -1, 0: nothing writes", 2, {0, -1, 0}, {"..", ".."}},
  };
  for (const Layout &l : cases) {
    Interaction m(l.N, 5, l.lengths);
    const std::vector<double> out = m.run_library();
    std::vector<double> expected = tolvanex::test::sentinels(out.size());
    for (std::int32_t r = 0; r < l.N; ++r)
      for (std::int32_t c = 0; c < l.N; ++c) {
        const std::size_t k = std::size_t(r) + std::size_t(c) * l.N;
        if (l.source[r][c] == 'W') expected[k] = m.within(r, c);
        if (l.source[r][c] == 'X') expected[k] = m.between(r, c);
      }
    EXPECT_TRUE(SameBits(expected, out)) << l.what;
  }
}

// A writing block outside positions 0..N, a table index outside 0..R-1, or
// R < 1 with a writing block: the whole N x N matrix becomes NaN and no
// table is read (both are null here).
TEST(buildInteract, OutOfRangeLayoutOrIndexFillsNaN) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  struct Bad {
    const char *what;
    std::vector<std::int32_t> lengths, ti;
    std::int32_t R;
  };
  const Bad cases[] = {
      {"end beyond N", {5}, {0, 0, 0, 0}, 2},
      {"second block ends beyond N", {3, 2}, {0, 0, 0, 0}, 2},
      {"negative start after a negative length", {-1, 2}, {0, 0, 0, 0}, 2},
      {"length INT32_MAX", {kMax}, {0, 0, 0, 0}, 2},
      {"end 1 + INT32_MAX, negative in 32 bits", {1, kMax}, {0, 0, 0, 0}, 2},
      {"start -2^32, 0 in 32 bits", {kMin, kMin, 3}, {0, 0, 0, 0}, 2},
      {"table index equal to R at position 0", {4}, {2, 1, 0, 0}, 2},
      {"negative table index in a row of no block", {2}, {0, 1, 0, -1}, 2},
      {"no table rows", {1}, {0, 0, 0, 0}, 0},
  };
  const std::int32_t N = 4;
  for (const Bad &b : cases) {
    std::vector<double> out = tolvanex::test::sentinels(16);
    const std::int32_t count = static_cast<std::int32_t>(b.lengths.size());
    buildInteract(b.ti.data(), &N, nullptr, nullptr, &b.R, b.lengths.data(), &count, out.data());
    EXPECT_TRUE(AllNaN(out.data(), out.size())) << b.what;
  }
}

// Without a writing block nothing is read beyond the lengths, even bad
// table indices; with N < 1 a writing block is bad input but the matrix has
// no element to fill.
TEST(buildInteract, NothingWrittenWithoutWritingBlockOrElements) {
  const std::int32_t ti[] = {-7, 99}, R = 1;
  struct Quiet {
    std::int32_t N;
    std::vector<std::int32_t> lengths;
  };
  const Quiet cases[] = {{2, {0, -1, 0}}, {0, {1}}, {-2, {1}}};
  for (const Quiet &q : cases) {
    std::vector<double> out = tolvanex::test::sentinels(4);
    const std::vector<double> before = out;
    const std::int32_t count = static_cast<std::int32_t>(q.lengths.size());
    buildInteract(ti, &q.N, nullptr, nullptr, &R, q.lengths.data(), &count, out.data());
    EXPECT_TRUE(SameBits(before, out)) << "N=" << q.N;
  }
}

}  // namespace
