// The direct-coupling jobs' progress through their run context: a pass
// (common/threads.hpp) reports to a Progress, and this one forwards each report to the Run, which
// times the stage and asks the caller's callback whether to go on.
#pragma once

#include "common/context.hpp"
#include "direct_coupling/checks.hpp"

namespace tolvanex::models {

inline int report_to_run(const char *stage, double done, double total, void *run) {
  return static_cast<Run *>(run)->cancel_requested(stage, done, total) ? 1 : 0;
}

// Reports of `stage` go to run (and so to the context's callback, if any).
inline Progress progress_of(Run &run, const char *stage) {
  return Progress{&report_to_run, &run, stage};
}

// Bytes as a double estimate gives them, saturated at what int64 holds.
inline int64_t whole_bytes(double bytes) {
  return bytes >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(bytes);
}

}  // namespace tolvanex::models
