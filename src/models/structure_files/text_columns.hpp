// The hosts' text columns (tvm_text_column): fixed-width, NUL-padded values.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/status.hpp"
#include "tolvanex_models.h"

namespace tolvanex::models::structure {

inline std::string_view text_at(const tvm_text_column &column, int64_t k) noexcept {
  const char *s = column.data + k * column.width;
  return {s, strnlen(s, static_cast<size_t>(column.width))};
}

// That a column of `count` values is there: data given and a width of at
// least one byte when count > 0.
inline void check_column(const tvm_text_column &column, int64_t count, const char *what) {
  if (count < 0) throw Error(TVM_BAD_ARGUMENT, "%s: a count of 0 or more is needed", what);
  if (count > 0 && (column.data == nullptr || column.width < 1))
    throw Error(TVM_BAD_ARGUMENT, "%s: %lld values need data and a width of at least 1", what,
                static_cast<long long>(count));
}

}  // namespace tolvanex::models::structure
