// Flat indices beyond 2^31: matrices of more than 2^31 elements, mapped
// without reserving memory, so only the few pages the routines touch are
// ever backed (reading an untouched page sees zeros).
#include "tolvanex.h"

#include "bits.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace {

using tolvanex::test::describe;
using tolvanex::test::same_bits;

// An anonymous, zero-filled, unreserved mapping of count elements of T.
template <class T>
class LazyArray {
 public:
  explicit LazyArray(std::int64_t count) : bytes_(std::size_t(count) * sizeof(T)) {
    void *p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    data_ = (p == MAP_FAILED) ? nullptr : static_cast<T *>(p);
  }
  LazyArray(const LazyArray &) = delete;
  LazyArray &operator=(const LazyArray &) = delete;
  ~LazyArray() {
    if (data_ != nullptr) munmap(data_, bytes_);
  }
  explicit operator bool() const { return data_ != nullptr; }
  T *get() const { return data_; }
  T &operator[](std::int64_t k) const { return data_[k]; }

 private:
  std::size_t bytes_;
  T *data_ = nullptr;
};

// n = 46341 is the smallest order with n * n > 2^31 - 1. The pairs touch
// elements in the last columns, whose flat indices lie beyond 2^31; a flat
// index formed in 32 bits would wrap negative there.
TEST(LargeIndex, InitMBeyond2To31Elements) {
  const std::int32_t n = 46341;
  const std::int64_t count = std::int64_t{n} * n;
  ASSERT_GT(count, std::int64_t{1} << 31);
  LazyArray<std::int32_t> F(count);
  LazyArray<double> A(count), B(count), M(count);
  if (!F || !A || !B || !M) GTEST_SKIP() << "cannot map four matrices of " << count << " elements";

  auto at = [&](std::int64_t x, std::int64_t y) { return x + y * n; };
  const std::int32_t last = n - 1, prev = n - 2, far = n - 3;
  A[at(last, far)] = 2.0;  B[at(last, far)] = 3.0;   // P = 3
  A[at(far, last)] = 5.0;  B[at(far, last)] = 7.0;   // P = 17.5
  A[at(prev, last)] = 1.5; F[at(prev, last)] = 1;    // P = 1.5 * w = 6
  A[at(last, last)] = 3.0; B[at(last, last)] = 1.0;  // P = 1.5
  ASSERT_GT(at(far, last), std::int64_t{1} << 31);

  const std::int32_t first[] = {last, prev, last}, second[] = {far, last, last};
  const std::int32_t pairs = 3;
  const double w = 4.0, s = 2.0;
  initM(first, second, &n, &pairs, F.get(), A.get(), B.get(), &w, &s, M.get());

  struct Expect {
    std::int64_t k;
    double value;
  };
  const Expect expected[] = {
      {at(last, far), -41.0}, {at(far, last), -41.0},  // 2 * (-3 - 17.5)
      {at(prev, last), -12.0}, {at(last, prev), -12.0},  // 2 * (-6 - 0)
      {at(last, last), 59.0},  // 2 * (20.5 + 6 + 3), every other term 0
      {at(prev, prev), 0.0}, {at(0, last), 0.0},  // never written
  };
  for (const Expect &e : expected)
    EXPECT_TRUE(same_bits(e.value, M[e.k])) << "index " << e.k << ": " << describe(M[e.k]);
}

// The output of buildInteract can only reach beyond 2^31 elements by writing
// every column before it (blocks follow each other from position 0), which
// would back the whole matrix. The table side needs no such thing: tables of
// R = 46341 rows, read at a table column beyond 2^31 / R.
TEST(LargeIndex, BuildInteractTablesBeyond2To31Elements) {
  const std::int32_t R = 46341, N = 3;
  const std::int64_t count = std::int64_t{R} * R;
  LazyArray<double> W(count), X(count);
  if (!W || !X) GTEST_SKIP() << "cannot map two tables of " << count << " elements";

  auto at = [&](std::int64_t u, std::int64_t v) { return u + v * R; };
  const std::int32_t ti[] = {R - 1, 5, R - 2};
  for (std::int32_t c = 0; c < N; ++c)
    for (std::int32_t r = 0; r < N; ++r) {
      W[at(ti[r], ti[c])] = 1.0 + r + 10.0 * c;
      X[at(ti[r], ti[c])] = -(1.0 + r + 10.0 * c);
    }
  // Blocks {0, 1} and {2}: rows 0, 1 of columns 0, 1 and (2, 2) from W.
  const std::int32_t lengths[] = {2, 1}, blocks = 2;
  double out[N * N];
  buildInteract(ti, &N, W.get(), X.get(), &R, lengths, &blocks, out);
  for (std::int32_t c = 0; c < N; ++c)
    for (std::int32_t r = 0; r < N; ++r) {
      const bool same_block = (r < 2) == (c < 2);
      const double want = same_block ? 1.0 + r + 10.0 * c : -(1.0 + r + 10.0 * c);
      EXPECT_TRUE(same_bits(want, out[r + c * N])) << "(" << r << ", " << c << ")";
    }
}

}  // namespace
