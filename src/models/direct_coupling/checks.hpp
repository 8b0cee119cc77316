// What the alignment entries share besides the thread runtime: the checks of
// an alignment argument and of a memory limit, and the progress callback of
// an entry (reported from the calling thread only, see common/threads.hpp).
#pragma once

#include <cstdint>

#include "common/status.hpp"
#include "tolvanex_models.h"

namespace tolvanex::models {

struct Progress {
  tvm_progress callback = nullptr;
  void *user = nullptr;
  const char *stage = "";
  // False when the caller asked to stop.
  bool report(double done, double total) const {
    return callback == nullptr || callback(stage, done, total, user) == 0;
  }
  // As the report of a parallel pass: a request to stop is TVM_CANCELLED.
  void operator()(double done, double total) const {
    if (!report(done, total)) throw Error(TVM_CANCELLED, "cancelled by the progress callback (%s)", stage);
  }
};

// Checks common to every alignment argument.
inline void check_alignment(const int32_t *codes, int64_t nrow, int64_t ncol, int32_t ncodes) {
  if (nrow < 1) throw Error(TVM_BAD_ARGUMENT, "the alignment needs at least one sequence (nrow = %lld)", static_cast<long long>(nrow));
  if (ncol < 1) throw Error(TVM_BAD_ARGUMENT, "the alignment needs at least one column (ncol = %lld)", static_cast<long long>(ncol));
  if (codes == nullptr) throw Error(TVM_BAD_ARGUMENT, "codes is NULL");
  const int64_t total = nrow * ncol;
  for (int64_t k = 0; k < total; ++k)
    if (codes[k] < 0 || codes[k] >= ncodes)
      throw Error(TVM_BAD_ARGUMENT, "code %d in row %lld, column %lld is outside [0, %d)", codes[k],
                  static_cast<long long>(k % nrow), static_cast<long long>(k / nrow), ncodes);
}

}  // namespace tolvanex::models
