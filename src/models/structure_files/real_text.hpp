// The shortest text that reads back as the same double, in the form
// Python's repr gives it (26.266, 1.0, 1e-05, 1e+16, nan, -inf): how the
// structure messages name a coordinate and how the mmCIF writer writes
// numbers, so that every host's copy has the same bytes.
#pragma once

#include <charconv>
#include <cmath>
#include <string>

namespace tolvanex::models::structure {

inline std::string real_text(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buffer[64];
  // repr writes positional notation for exponents -4 .. 15, else scientific.
  const bool plain = v == 0 || (std::fabs(v) >= 1e-4 && std::fabs(v) < 1e16);
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v,
                                 plain ? std::chars_format::fixed : std::chars_format::scientific);
  std::string s(buffer, end);
  if (plain && s.find('.') == std::string::npos) s += ".0";
  return s;
}

}  // namespace tolvanex::models::structure
