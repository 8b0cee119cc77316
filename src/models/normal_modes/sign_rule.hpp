// The sign rule of every eigenvector the library returns (dense or
// Lanczos): an eigenvector is defined only up to its sign, and two
// eigensolvers (or two runs of one on another thread count) may return
// either. Fixing the sign by a rule of the vector's own values makes the
// output a function of the eigenspace alone.
#pragma once

#include <cmath>
#include <cstdint>

namespace tolvanex::models::modes {

// Negates `v` (length n) unless its component of largest magnitude is
// positive; of several components of that magnitude, the first in index
// order decides. Negation is exact, so applying the rule to -v gives back
// the bits of the rule applied to v.
inline void fix_sign(int64_t n, double *v) noexcept {
  int64_t big = 0;
  for (int64_t p = 1; p < n; ++p)
    if (std::fabs(v[p]) > std::fabs(v[big])) big = p;
  if (n > 0 && v[big] < 0)
    for (int64_t p = 0; p < n; ++p) v[p] = -v[p];
}

// The rule on each of `columns` column-major vectors of `rows` elements.
inline void fix_signs(int64_t rows, int64_t columns, double *vectors) noexcept {
  for (int64_t c = 0; c < columns; ++c) fix_sign(rows, vectors + c * rows);
}

}  // namespace tolvanex::models::modes
