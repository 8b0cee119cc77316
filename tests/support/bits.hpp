// Bit-for-bit comparison of results, shared by every test.
//
// Two doubles are the same when their 64-bit patterns are equal, except that
// any NaN equals any NaN (the library promises NaN, not a payload). +0.0 and
// -0.0 differ.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "same_bits.hpp"

namespace tolvanex::test {

inline std::string describe(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g [0x%016llx]", v,
                static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(v)));
  return buf;
}

// Every element the same bits; on failure names the first differing index.
inline ::testing::AssertionResult SameBits(const double *expected, const double *actual,
                                           std::size_t count) {
  std::size_t mismatches = 0, first = 0;
  for (std::size_t k = 0; k < count; ++k) {
    if (!same_bits(expected[k], actual[k])) {
      if (mismatches++ == 0) first = k;
    }
  }
  if (mismatches == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << mismatches << " of " << count << " elements differ; first at index " << first
         << ": expected " << describe(expected[first]) << ", got " << describe(actual[first]);
}

inline ::testing::AssertionResult SameBits(const std::vector<double> &expected,
                                           const std::vector<double> &actual) {
  if (expected.size() != actual.size())
    return ::testing::AssertionFailure() << "sizes differ: " << expected.size() << " vs "
                                         << actual.size();
  return SameBits(expected.data(), actual.data(), expected.size());
}

inline ::testing::AssertionResult SameInts(const std::vector<std::int32_t> &expected,
                                           const std::vector<std::int32_t> &actual) {
  if (expected.size() != actual.size())
    return ::testing::AssertionFailure() << "sizes differ";
  for (std::size_t k = 0; k < expected.size(); ++k)
    if (expected[k] != actual[k])
      return ::testing::AssertionFailure() << "first difference at index " << k << ": expected "
                                           << expected[k] << ", got " << actual[k];
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult AllNaN(const double *values, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k)
    if (!std::isnan(values[k]))
      return ::testing::AssertionFailure() << "element " << k << " is " << describe(values[k])
                                           << ", not NaN";
  return ::testing::AssertionSuccess();
}

// Distinct, recognisable values for outputs, so that a test sees which
// elements a routine assigned, added to or left alone.
inline std::vector<double> sentinels(std::size_t count, double base = 1000.0) {
  std::vector<double> v(count);
  for (std::size_t k = 0; k < count; ++k) v[k] = base + 0.25 * static_cast<double>(k);
  return v;
}

// Doubles that exercise the corners: signed zeros, infinities, NaN,
// subnormals, and ordinary values of varied magnitude.
inline double awkward_double(std::mt19937_64 &rng) {
  static constexpr double specials[] = {
      0.0, -0.0, 1.0, -1.0, 0.5, 3.0,
      std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::denorm_min(),
      -std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(),
      std::numeric_limits<double>::max(), 1e-300, 1e300};
  std::uniform_int_distribution<int> pick(0, 9);
  if (pick(rng) == 0) {
    std::uniform_int_distribution<std::size_t> which(0, std::size(specials) - 1);
    return specials[which(rng)];
  }
  std::uniform_real_distribution<double> u(-10.0, 10.0);
  return u(rng);
}

}  // namespace tolvanex::test
