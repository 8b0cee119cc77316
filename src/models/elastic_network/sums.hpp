// The orders of summation the hosts' elastic-network statistics were
// written with, so that a number moved here keeps its bits: a plain running
// sum (what R and Python summed by hand, left to right from 0.0) and
// numpy's add.reduce of a contiguous double array (pairwise within blocks
// of its 8192-element buffer, the blocks added in order), which numpy's
// mean() of the magnitudes used.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tolvanex::models::enm {

inline double running_sum(const double *v, int64_t n) noexcept {
  double total = 0.0;
  for (int64_t k = 0; k < n; ++k) total += v[k];
  return total;
}

inline double running_sum(const std::vector<double> &v) noexcept {
  return running_sum(v.data(), static_cast<int64_t>(v.size()));
}

// numpy's pairwise_sum for doubles: below 8 a plain loop, up to 128 eight
// accumulators combined as ((r0+r1)+(r2+r3))+((r4+r5)+(r6+r7)) and the
// remainder added after, above that two halves split at a multiple of 8.
inline double numpy_pairwise(const double *a, int64_t n) noexcept {
  if (n < 8) {
    double res = 0.0;
    for (int64_t i = 0; i < n; ++i) res += a[i];
    return res;
  }
  if (n <= 128) {
    double r[8];
    for (int j = 0; j < 8; ++j) r[j] = a[j];
    int64_t i = 8;
    for (; i < n - (n % 8); i += 8)
      for (int j = 0; j < 8; ++j) r[j] += a[i + j];
    double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) res += a[i];
    return res;
  }
  int64_t half = n / 2;
  half -= half % 8;
  return numpy_pairwise(a, half) + numpy_pairwise(a + half, n - half);
}

inline double numpy_sum(const double *a, int64_t n) noexcept {
  constexpr int64_t buffer = 8192;
  double total = 0.0;
  for (int64_t start = 0; start < n; start += buffer)
    total += numpy_pairwise(a + start, std::min(buffer, n - start));
  return total;
}

// The middle of the sorted values, or the mean of the two middle ones.
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t half = v.size() / 2;
  if (v.size() % 2) return v[half];
  return (v[half - 1] + v[half]) / 2.0;
}

}  // namespace tolvanex::models::enm
