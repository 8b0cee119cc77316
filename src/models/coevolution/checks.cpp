#include "coevolution/checks.hpp"

#include <limits>

#include "common/status.hpp"

namespace tolvanex::models::coevolution {

void require_pointer(const void *pointer, const char *name) {
  if (pointer == nullptr) throw Error(TVM_BAD_ARGUMENT, "%s: NULL", name);
}

void require_fraction(double value, const char *name) {
  // Written so that NaN fails too.
  if (!(value >= 0.0 && value <= 1.0))
    throw Error(TVM_BAD_ARGUMENT, "%s: a fraction in [0, 1] is expected, got %g", name, value);
}

void require_at_least(int64_t value, int64_t least, const char *name) {
  if (value < least)
    throw Error(TVM_BAD_ARGUMENT, "%s: at least %lld is expected, got %lld", name,
                static_cast<long long>(least), static_cast<long long>(value));
}

int64_t checked_product(int64_t rows, int64_t columns, const char *what) {
  if (rows != 0 && columns > std::numeric_limits<int64_t>::max() / rows)
    throw Error(TVM_BAD_ARGUMENT, "%s: %lld x %lld elements do not fit in 64 bits", what,
                static_cast<long long>(rows), static_cast<long long>(columns));
  return rows * columns;
}

}  // namespace tolvanex::models::coevolution
