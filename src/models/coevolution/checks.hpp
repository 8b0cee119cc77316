// Argument checks the coevolution entries share: each throws
// Error(TVM_BAD_ARGUMENT) naming the argument.
#pragma once

#include <cstdint>

namespace tolvanex::models::coevolution {

void require_pointer(const void *pointer, const char *name);
void require_fraction(double value, const char *name);
void require_at_least(int64_t value, int64_t least, const char *name);
// The element count rows * columns, refused when it overflows int64.
int64_t checked_product(int64_t rows, int64_t columns, const char *what);

}  // namespace tolvanex::models::coevolution
