// Random inputs shared by the contact-network tests.
#pragma once

#include "bits.hpp"

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace tolvanex::test {

inline constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

// Coordinates on a coarse grid, so that duplicated points, zero differences
// and distances equal to a cut-off occur; now and then a NaN.
inline std::vector<double> grid_coordinates(std::mt19937_64 &rng, std::size_t count,
                                            bool with_nan) {
  std::uniform_int_distribution<int> cell(-3, 3);
  std::uniform_int_distribution<int> rare(0, 29);
  std::vector<double> v(count);
  for (auto &x : v) x = (with_nan && rare(rng) == 0) ? nan_value : 0.5 * cell(rng);
  return v;
}

inline std::vector<double> awkward_vector(std::mt19937_64 &rng, std::size_t count) {
  std::vector<double> v(count);
  for (auto &x : v) x = awkward_double(rng);
  return v;
}

inline std::vector<double> uniform_vector(std::mt19937_64 &rng, std::size_t count,
                                          double lo = -1.0, double hi = 1.0) {
  std::uniform_real_distribution<double> u(lo, hi);
  std::vector<double> v(count);
  for (auto &x : v) x = u(rng);
  return v;
}

// Integer matrix entries from a small set, so that 1 (contact) mixes with
// values that must read as no contact.
inline std::vector<std::int32_t> mixed_map(std::mt19937_64 &rng, std::size_t count) {
  static constexpr std::int32_t values[] = {0, 1, 1, 2, -1, 0, 7};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(values) - 1);
  std::vector<std::int32_t> v(count);
  for (auto &x : v) x = values[pick(rng)];
  return v;
}

}  // namespace tolvanex::test
