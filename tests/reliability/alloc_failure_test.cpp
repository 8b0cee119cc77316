// Scratch allocation failure in the column-coupling routines.
//
// The library takes its scratch blocks from aligned_alloc. This executable
// defines aligned_alloc itself, which the dynamic linker binds the library's
// calls to; the definition forwards to posix_memalign and can be armed to
// fail the k-th call from now. For every block a routine obtains, failing
// that block must give NaN in all ncol x ncol scores, release the blocks
// already obtained, and leave the next call unaffected.
//
// valgrind replaces aligned_alloc in the executable too unless told not to
// (--soname-synonyms=somalloc=nouserintercepts, as scripts/reliability.sh
// runs it); should a tool's allocator take the library's calls, the tests
// skip rather than report a failure that was never injected.
#include "bits.hpp"
#include "tolvanex.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

std::atomic<long> g_calls{0};      // aligned_alloc calls seen
std::atomic<long> g_countdown{0};  // > 0: the call that brings it to 0 fails

}  // namespace

extern "C" void *aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  g_calls.fetch_add(1);
  if (g_countdown.load() > 0 && g_countdown.fetch_sub(1) == 1) {
    errno = ENOMEM;
    return nullptr;
  }
  void *p = nullptr;
  if (posix_memalign(&p, alignment, size) != 0) return nullptr;
  return p;
}

namespace {

using tolvanex::test::AllNaN;
using tolvanex::test::SameBits;

using Routine = void (*)(const std::int32_t *symbols, const std::int32_t *ncol,
                         const std::int32_t *nrow, double *scores, const std::int32_t *g,
                         const std::int32_t *q, const std::int32_t *logflag);

// computeORMI has no count of excluded codes; adapt it to the common shape.
void ormi(const std::int32_t *symbols, const std::int32_t *ncol, const std::int32_t *nrow,
          double *scores, const std::int32_t *, const std::int32_t *q,
          const std::int32_t *logflag) {
  computeORMI(symbols, ncol, nrow, scores, q, logflag);
}
void sumi(const std::int32_t *s, const std::int32_t *c, const std::int32_t *r, double *o,
          const std::int32_t *g, const std::int32_t *q, const std::int32_t *l) {
  computeSUMI(s, c, r, o, g, q, l);
}
void esmi(const std::int32_t *s, const std::int32_t *c, const std::int32_t *r, double *o,
          const std::int32_t *g, const std::int32_t *q, const std::int32_t *l) {
  computeESMI(s, c, r, o, g, q, l);
}
void demi(const std::int32_t *s, const std::int32_t *c, const std::int32_t *r, double *o,
          const std::int32_t *g, const std::int32_t *q, const std::int32_t *l) {
  computeDEMI(s, c, r, o, g, q, l);
}

struct Case {
  const char *name;
  Routine routine;
};

class AllocFailure : public ::testing::TestWithParam<Case> {
 protected:
  const std::int32_t ncol = 6, nrow = 40, q = 7, g = 2, logflag = 1;
  std::vector<std::int32_t> symbols = make_symbols();

  std::vector<std::int32_t> make_symbols() const {
    std::vector<std::int32_t> s(static_cast<std::size_t>(nrow) * ncol);
    for (std::size_t k = 0; k < s.size(); ++k) s[k] = static_cast<std::int32_t>((k * 7 + k / 5) % q);
    return s;
  }

  // One call into scores that start at zero (computeORMI adds to them).
  std::vector<double> call() const {
    std::vector<double> scores(static_cast<std::size_t>(ncol) * ncol, 0.0);
    GetParam().routine(symbols.data(), &ncol, &nrow, scores.data(), &g, &q, &logflag);
    return scores;
  }

  // Scratch blocks one call obtains; skips the test when the calls do not
  // reach this executable's aligned_alloc.
  long blocks_per_call() const {
    const long before = g_calls.load();
    call();
    return g_calls.load() - before;
  }
};

TEST_P(AllocFailure, EachFailedBlockGivesNaNScoresAndLeavesTheNextCallIntact) {
  const std::vector<double> clean = call();
  const long blocks = blocks_per_call();
  if (blocks == 0) GTEST_SKIP() << "aligned_alloc is replaced by the running tool";
  ASSERT_FALSE(AllNaN(clean.data(), clean.size())) << "the clean call must give scores";

  for (long k = 1; k <= blocks; ++k) {
    g_countdown.store(k);
    const std::vector<double> failed = call();
    EXPECT_EQ(g_countdown.load(), 0) << "block " << k << " was not requested";
    g_countdown.store(0);
    EXPECT_TRUE(AllNaN(failed.data(), failed.size())) << "failing block " << k << " of " << blocks;
    EXPECT_TRUE(SameBits(clean, call())) << "the call after failing block " << k;
  }
}

// The blocks obtained before the failing one are released: a hundred more
// rounds of failed calls leave the heap in use where it was. Any leaked block
// would grow it by at least 64 bytes a round; the slack covers the
// allocator's own caches. (Under AddressSanitizer, whose allocator keeps no
// such statistics, LeakSanitizer checks the same at exit.)
TEST_P(AllocFailure, FailedCallsReleaseTheBlocksAlreadyObtained) {
  const long blocks = blocks_per_call();
  if (blocks == 0) GTEST_SKIP() << "aligned_alloc is replaced by the running tool";
  std::vector<double> scores(static_cast<std::size_t>(ncol) * ncol, 0.0);
  auto in_use = [] {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
  };
  auto failing_rounds = [&](int rounds) {
    for (int round = 0; round < rounds; ++round)
      for (long k = 1; k <= blocks; ++k) {
        g_countdown.store(k);
        GetParam().routine(symbols.data(), &ncol, &nrow, scores.data(), &g, &q, &logflag);
      }
    g_countdown.store(0);
  };
  failing_rounds(5);
  const std::size_t before = in_use();
  failing_rounds(100);
  const std::size_t after = in_use();
  if (before == 0 && after == 0) GTEST_SKIP() << "the allocator keeps no statistics";
  EXPECT_LT(after, before + 1024) << "heap in use grew from " << before << " to " << after;
}

// ncol <= 0 leaves scores untouched even when every allocation would fail.
TEST_P(AllocFailure, NoColumnsLeaveScoresUntouchedWhateverTheAllocator) {
  const std::int32_t none = 0;
  std::vector<double> scores = tolvanex::test::sentinels(4);
  const std::vector<double> before = scores;
  g_countdown.store(1);
  GetParam().routine(symbols.data(), &none, &nrow, scores.data(), &g, &q, &logflag);
  g_countdown.store(0);
  EXPECT_TRUE(SameBits(before, scores));
}

INSTANTIATE_TEST_SUITE_P(CouplingRoutines, AllocFailure,
                         ::testing::Values(Case{"computeORMI", ormi}, Case{"computeSUMI", sumi},
                                           Case{"computeESMI", esmi}, Case{"computeDEMI", demi}),
                         [](const ::testing::TestParamInfo<Case> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace

namespace {

// The other routines take no scratch at all, so they have no allocation
// that could fail: with every allocation armed to fail they run as usual and
// request none.
TEST(NoScratch, NetworkAndAssemblyRoutinesRequestNoMemory) {
  const std::int32_t n = 4, zero = 0, pairs = 2, rows = 2, blocks = 2;
  const double cutoff = 100.0, weight = 0.5, scale = 2.0;
  const std::vector<double> x = {0, 1, 2, 3}, y = {0, 0, 1, 1}, z = {1, 0, 0, 1};
  std::vector<std::int32_t> map(16, 0);
  std::vector<double> dx(16), dy(16), dz(16), sq(16), springs(16, 1.0), hessian(144, 0.0);
  std::vector<double> vectors = tolvanex::test::sentinels(16, 1.0), out(16, 0.0), b(4, 0.0);
  const std::vector<std::int32_t> modes = {4, 3, 2, 1}, first = {0, 1}, second = {0, 2},
                                  flags(16, 1), table_index = {0, 1, 1, 0}, lengths = {1, 3};
  const std::vector<double> eigenvalues = {1, 2, 3, 4}, table = {1, 2, 3, 4};

  const long before = g_calls.load();
  g_countdown.store(1);
  contactDist(map.data(), dx.data(), dy.data(), dz.data(), sq.data(), &n, &cutoff, x.data(),
              y.data(), z.data());
  buildHess(&n, map.data(), hessian.data(), springs.data(), dx.data(), dy.data(), dz.data(),
            sq.data());
  invHess(&n, out.data(), vectors.data(), modes.data(), eigenvalues.data(), &zero,
          vectors.data());
  getBfacs(&n, vectors.data(), b.data());
  const double term = MIJ(1, 1, 5, weight, vectors.data(), vectors.data(), 1);
  initM(first.data(), second.data(), &n, &pairs, flags.data(), vectors.data(), vectors.data(),
        &weight, &scale, out.data());
  buildInteract(table_index.data(), &n, table.data(), table.data(), &rows, lengths.data(),
                &blocks, out.data());
  g_countdown.store(0);

  EXPECT_EQ(g_calls.load(), before);
  EXPECT_FALSE(std::isnan(term));
  EXPECT_FALSE(AllNaN(hessian.data(), hessian.size()));
  EXPECT_FALSE(AllNaN(out.data(), out.size()));
}

}  // namespace
