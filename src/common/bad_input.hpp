// The library's one failure signal: a call whose arguments would take it
// outside the caller's arrays (or whose scratch cannot be obtained) fills the
// double matrix it owns with NaN, so the failure cannot pass for a result.
#pragma once

#include <cstdint>
#include <limits>

namespace tolvanex {

// Element count of an order x order matrix, formed in 64 bits.
inline std::int64_t square_count(std::int32_t order) noexcept {
  return static_cast<std::int64_t>(order) * static_cast<std::int64_t>(order);
}

inline void fill_nan(double *out, std::int64_t count) noexcept {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (std::int64_t k = 0; k < count; ++k) out[k] = nan;
}

}  // namespace tolvanex
