// The library's equality of results: equal 64-bit patterns, except that any
// NaN equals any NaN (the library promises NaN, not a payload); +0.0 and
// -0.0 differ. Free of GoogleTest, so the fuzz harnesses share it.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace tolvanex::test {

inline bool same_bits(double a, double b) noexcept {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

}  // namespace tolvanex::test
