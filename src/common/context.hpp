// A call's view of its tvm_context: the controls resolved once at entry
// (threads, the memory budget, the instruction set), the progress callback
// with per-stage timing and cancellation, and the statistics written back
// on every way out. Every extern "C" entry that does work is
//
//   return guarded(context, [&](Run &run) { ... });
//
// and reads its controls from run, never from the raw struct.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "common/cpu.hpp"
#include "common/status.hpp"
#include "tolvanex_models.h"

namespace tolvanex::models {

// The machine's physical memory in bytes (the largest int64 when unknown).
int64_t physical_memory() noexcept;

// The budget rule of TVM_MEMORY_BUDGET: bytes (0 = no limit) and where the
// figure comes from. Throws Error(TVM_BAD_ARGUMENT) for a bad
// TOLVANEX_MEMORY_LIMIT.
struct Budget {
  int64_t bytes = 0;
  std::string source;
};
Budget memory_budget(int64_t memory_limit);

class Run {
 public:
  // context may be NULL (the defaults, nothing reported). Throws
  // Error(TVM_BAD_ARGUMENT) for a context of another layout or a control
  // out of range.
  explicit Run(tvm_context *context);
  Run(const Run &) = delete;
  Run &operator=(const Run &) = delete;
  ~Run();  // closes the open stage and writes seconds

  // Threads to run on: 1 for 0 or 1, every available core for -1.
  int threads() const noexcept { return threads_; }
  int32_t requested_threads() const noexcept { return requested_threads_; }
  // The budget in force (0: no limit) and its source.
  int64_t budget() const noexcept { return budget_.bytes; }
  const std::string &budget_source() const noexcept { return budget_.source; }
  // The raw control: > 0 a limit, 0 none, TVM_MEMORY_BUDGET the rule.
  int64_t memory_limit() const noexcept { return memory_limit_; }
  bool blas_single() const noexcept { return blas_ == TVM_BLAS_SINGLE; }
  Isa isa() const noexcept { return isa_; }
  bool fma() const noexcept { return fma_; }
  // Where out-of-core work may go: the control, else $TMPDIR, else /tmp.
  std::string scratch_directory() const;

  // Records the call's estimate of its peak and refuses it (TVM_TOO_LARGE:
  // "<what> needs about X; the budget is Y (source)" and hint after a "; ")
  // when it exceeds the budget.
  void estimate(int64_t bytes);
  void refuse_if_over_budget(int64_t bytes, const char *what, const char *hint = nullptr);

  // Memory the call holds: add when a large buffer is obtained, subtract
  // when it is released; the high-water mark is peak_bytes. note_peak()
  // folds in a peak measured elsewhere (CHOLMOD's own accounting).
  void hold(int64_t bytes) noexcept;
  void release(int64_t bytes) noexcept;
  void note_peak(int64_t bytes) noexcept;
  void note_disk(int64_t bytes) noexcept;

  // Reports progress (from the calling thread only) and times the stage
  // named by the text before any ':'. Throws Error(TVM_CANCELLED) when the
  // callback asks to stop. cancel_requested() reports and returns whether
  // to stop, for code that must finish a step before it unwinds.
  void progress(const char *stage, double done, double total);
  bool cancel_requested(const char *stage, double done, double total);
  bool has_progress() const noexcept { return context_ != nullptr && context_->progress; }
  tvm_progress callback() const noexcept { return context_ ? context_->progress : nullptr; }
  void *callback_user() const noexcept { return context_ ? context_->progress_user : nullptr; }

  tvm_context *context() const noexcept { return context_; }

 private:
  void enter_stage(const char *stage);
  void close_stage();

  using Clock = std::chrono::steady_clock;
  tvm_context *context_;
  int32_t requested_threads_ = 1;
  int threads_ = 1;
  int64_t memory_limit_ = TVM_MEMORY_BUDGET;
  int32_t blas_ = TVM_BLAS_SINGLE;
  Isa isa_ = Isa::baseline;
  bool fma_ = false;
  Budget budget_;
  int64_t held_ = 0, peak_ = 0, disk_ = 0;
  int stage_ = -1;
  Clock::time_point start_, stage_start_;
};

// A buffer's bytes held by the run while the object lives: a job's
// accounting of what it allocates (peak_bytes), released on every way out.
// A NULL run (a helper called outside an entry) holds nothing.
class Held {
 public:
  Held(Run *run, int64_t bytes) noexcept : run_(run), bytes_(bytes) {
    if (run_ != nullptr) run_->hold(bytes_);
  }
  Held(Run &run, int64_t bytes) noexcept : Held(&run, bytes) {}
  Held(const Held &) = delete;
  Held &operator=(const Held &) = delete;
  ~Held() {
    if (run_ != nullptr) run_->release(bytes_);
  }

 private:
  Run *run_;
  int64_t bytes_;
};

// Runs body(run) and maps whatever escapes it to the context's status (and
// the return code): the C boundary of every entry that takes a context.
template <class Body>
int guarded(tvm_context *context, Body &&body) noexcept {
  // The Run lives inside the guarded body, so its statistics are written
  // (and a bad context refused) before the status is.
  return guarded(context != nullptr ? &context->status : nullptr, [&] {
    Run run(context);
    body(run);
  });
}

}  // namespace tolvanex::models
