// The one reading of a size typed by a person (see tvm_parse_size).
#pragma once

#include <cstdint>

namespace tolvanex::models {

// Bytes, rounded down; 0 for zero ("no limit"). Throws Error(TVM_BAD_ARGUMENT)
// quoting the text.
int64_t parse_size(const char *text);

}  // namespace tolvanex::models
