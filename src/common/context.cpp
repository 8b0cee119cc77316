// The run context: defaults, the budget rule and the per-call statistics.
#include "common/context.hpp"
#include "common/threads.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

#include "common/size_format.hpp"
#include "common/size_text.hpp"

namespace tolvanex::models {
namespace {

// A limit at or above 2^60 bytes is treated as no limit at all, which catches the huge number v1
// reports while still fitting in 64 bits.
constexpr int64_t kNoCgroupLimit = int64_t{1} << 60;  // v1 writes ~2^63 for none

// Reads key and number, then drops the rest of the line so that entries with and without a unit
// both parse. The figure is in KiB: 2048 becomes 2097152 bytes. Without the file or the entry
// there is no value.
std::optional<int64_t> mem_available() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  long long kib = 0;
  std::string unit;
  while (in >> key >> kib) {
    std::getline(in, unit);
    if (key == "MemAvailable:") return static_cast<int64_t>(kib) * 1024;
  }
  return std::nullopt;
}

// Only a word made entirely of digits counts as a number. One too large for long long makes stoll
// throw and also ends as no value, so callers see a single kind of absence.
std::optional<int64_t> read_number(const std::string &path) {
  std::ifstream in(path);
  std::string text;
  if (!(in >> text) || text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;  // "max" (v2's word for none) or unreadable
  try {
    return static_cast<int64_t>(std::stoll(text));
  } catch (...) {
    return std::nullopt;
  }
}

// What is left under this process's cgroup memory limit (v2, then v1), or
// nothing without one.
std::optional<int64_t> cgroup_room() {
  // Each line has the form hierarchy:controllers:path. "0::/a/b" is the v2 form and leads to
  // /sys/fs/cgroup/a/b, while "5:memory:/a" leads to the v1 memory tree. Lines are tried in file
  // order, and the first with a readable limit below kNoCgroupLimit decides.
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line)) {
    const auto first = line.find(':');
    const auto second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string hierarchy = line.substr(0, first);
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string where = line.substr(second + 1);
    while (!where.empty() && where.front() == '/') where.erase(where.begin());
    std::string limit, used;
    if (hierarchy == "0" && controllers.empty()) {
      const std::string base = "/sys/fs/cgroup/" + where;
      limit = base + "/memory.max";
      used = base + "/memory.current";
    } else {
      bool memory = false;
      std::stringstream names(controllers);
      // Controllers can share a line, as in "cpu,cpuacct", so the names are compared one by one; a
      // substring search could match part of another name.
      for (std::string name; std::getline(names, name, ',');) memory = memory || name == "memory";
      if (!memory) continue;
      const std::string base = "/sys/fs/cgroup/memory/" + where;
      limit = base + "/memory.limit_in_bytes";
      used = base + "/memory.usage_in_bytes";
    }
    const auto cap = read_number(limit);
    // A limit of 8 GiB with 3 GiB used leaves 5 GiB. A usage file that cannot be read counts as
    // nothing used.
    if (cap && *cap < kNoCgroupLimit) return std::max<int64_t>(0, *cap - read_number(used).value_or(0));
  }
  return std::nullopt;
}

// Returns the instruction set and sets fma alongside it. Asking for AVX2 on a CPU without it is an
// error, but asking for AVX2 with FMA where only FMA is absent quietly gives plain AVX2, so fma
// has to be consulted afterwards.
Isa resolve_isa(int32_t isa, bool &fma) {
  switch (isa) {
    case TVM_ISA_AUTO: {
      const Isa chosen = select_isa();
      fma = select_fma(chosen);
      return chosen;
    }
    case TVM_ISA_BASELINE:
      fma = false;
      return Isa::baseline;
    case TVM_ISA_AVX2:
    case TVM_ISA_AVX2_FMA:
      if (!cpu_has_avx2())
        throw Error(TVM_BAD_ARGUMENT, "isa: this CPU has no AVX2 (use TVM_ISA_AUTO or _BASELINE)");
      fma = isa == TVM_ISA_AVX2_FMA && cpu_has_fma();
      return Isa::avx2;
    default:
      throw Error(TVM_BAD_ARGUMENT, "isa must be a TVM_ISA_ value (0 to 3), not %d", isa);
  }
}

// Text longer than the field is cut to fit and still terminated.
void copy_text(char *to, size_t capacity, const std::string &text) {
  std::snprintf(to, capacity, "%s", text.c_str());
}

}  // namespace

// The product is formed in double, so it cannot overflow a narrow long. When the system gives no
// answer the result is the largest int64_t, which no comparison will find too small.
int64_t physical_memory() noexcept {
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page <= 0) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(static_cast<double>(pages) * static_cast<double>(page));
}

// A positive limit wins outright and 0 means none. TVM_MEMORY_BUDGET moves on to the environment
// variable and then to the smaller of MemAvailable and the cgroup's room: 12 GiB available with 5
// GiB of room gives 5 GiB. The source text travels with the figure so that a refusal can name it.
Budget memory_budget(int64_t memory_limit) {
  if (memory_limit > 0) return {memory_limit, "memory_limit"};
  if (memory_limit == 0) return {};
  if (memory_limit != TVM_MEMORY_BUDGET)
    throw Error(TVM_BAD_ARGUMENT,
                "memory_limit must be bytes (> 0), 0 for no limit or TVM_MEMORY_BUDGET, not %lld",
                static_cast<long long>(memory_limit));
  if (const char *env = std::getenv("TOLVANEX_MEMORY_LIMIT"); env != nullptr && *env != '\0') {
    int64_t bytes = 0;
    try {
      // The error is thrown again with the variable's name in front, because the caller never
      // passed this text and could not tell where it came from.
      bytes = parse_size(env);
    } catch (const Error &e) {
      throw Error(TVM_BAD_ARGUMENT, "TOLVANEX_MEMORY_LIMIT: %s", e.what());
    }
    return bytes > 0 ? Budget{bytes, "TOLVANEX_MEMORY_LIMIT"} : Budget{};
  }
  const auto available = mem_available();
  const auto room = cgroup_room();
  if (room && (!available || *room < *available))
    return {*room, "left under this process's cgroup memory limit"};
  if (available) return {*available, "MemAvailable in /proc/meminfo"};
  return {};
}

Run::Run(tvm_context *context) : context_(context), start_(Clock::now()) {
  if (context_ != nullptr) {
    // The size is checked before any field is written, since a struct of another layout would be
    // written in the wrong places. A context that skipped tvm_context_init fails here.
    if (context_->size != static_cast<int64_t>(sizeof(tvm_context)))
      throw Error(TVM_BAD_ARGUMENT,
                  "context: not initialised by tvm_context_init of this library version "
                  "(size %lld, expected %zu)",
                  static_cast<long long>(context_->size), sizeof(tvm_context));
    // Results of an earlier call are wiped before the settings are validated. If a check below
    // throws, the destructor does not run, and the context shows these zeros instead of old
    // figures.
    context_->status.code = TVM_OK;
    context_->status.message[0] = '\0';
    context_->budget_bytes = context_->estimate_bytes = context_->peak_bytes = 0;
    context_->disk_bytes = 0;
    context_->budget_source[0] = '\0';
    context_->seconds = 0;
    context_->threads_used = 0;
    context_->stage_count = 0;
    requested_threads_ = context_->threads;
    memory_limit_ = context_->memory_limit;
    blas_ = context_->blas;
  }
  threads_ = resolve_threads(requested_threads_);
  if (blas_ != TVM_BLAS_SINGLE && blas_ != TVM_BLAS_HOST)
    throw Error(TVM_BAD_ARGUMENT, "blas must be TVM_BLAS_SINGLE or TVM_BLAS_HOST, not %d", blas_);
  isa_ = resolve_isa(context_ != nullptr ? context_->isa : TVM_ISA_AUTO, fma_);
  budget_ = memory_budget(memory_limit_);
  if (context_ != nullptr) {
    context_->budget_bytes = budget_.bytes;
    copy_text(context_->budget_source, sizeof context_->budget_source, budget_.source);
    context_->threads_used = threads_;
  }
}

// The open stage is closed first so that its time is included. Peak and disk use reach the context
// only here, not while the run is going on.
Run::~Run() {
  close_stage();
  if (context_ == nullptr) return;
  context_->seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  context_->peak_bytes = peak_;
  context_->disk_bytes = disk_;
}

// The context's directory comes first, then TMPDIR, then /tmp; an empty string counts as unset.
std::string Run::scratch_directory() const {
  if (context_ != nullptr && context_->scratch_directory != nullptr &&
      *context_->scratch_directory != '\0')
    return context_->scratch_directory;
  const char *tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

void Run::estimate(int64_t bytes) {
  if (context_ != nullptr) context_->estimate_bytes = bytes;
}

// The estimate is recorded before the test, so a refused call still reports what it would have
// needed. A need exactly equal to the budget passes, and a budget of 0 refuses nothing.
void Run::refuse_if_over_budget(int64_t bytes, const char *what, const char *hint) {
  estimate(bytes);
  if (budget_.bytes > 0 && bytes > budget_.bytes)
    throw Error(TVM_TOO_LARGE, "%s needs about %s; the budget is %s (%s)%s%s", what,
                format_size(static_cast<double>(bytes)).c_str(),
                format_size(static_cast<double>(budget_.bytes)).c_str(), budget_.source.c_str(),
                hint != nullptr && *hint != '\0' ? "; " : "", hint != nullptr ? hint : "");
}

// Holding 100, then 50, releasing 100 and holding 20 leaves 70 held and a peak of 150. Each hold
// needs a release of the same size, or later peaks come out too high.
void Run::hold(int64_t bytes) noexcept {
  held_ += bytes;
  peak_ = std::max(peak_, held_);
}

void Run::release(int64_t bytes) noexcept { held_ -= bytes; }

// Raises the peak without touching the held total, for memory that is not booked through hold.
void Run::note_peak(int64_t bytes) noexcept { peak_ = std::max(peak_, bytes); }

void Run::note_disk(int64_t bytes) noexcept { disk_ = std::max(disk_, bytes); }

// Callers may pass the same stage text repeatedly: the clock keeps running while the shortened
// name stays the same, and a name seen earlier resumes its old entry and adds to its seconds.
void Run::enter_stage(const char *stage) {
  if (context_ == nullptr || stage == nullptr) return;
  const char *colon = std::strchr(stage, ':');
  size_t length = colon != nullptr ? static_cast<size_t>(colon - stage) : std::strlen(stage);
  // "iteration 7: ..." times the stage "iteration": one entry, not one per
  // iteration.
  size_t stem = length;
  while (stem > 0 && stage[stem - 1] >= '0' && stage[stem - 1] <= '9') --stem;
  // For "iteration 7: x" the length goes from 11 to 9. The space is required, so "pass2" keeps its
  // digit.
  if (stem < length && stem > 1 && stage[stem - 1] == ' ') length = stem - 1;
  length = std::min<size_t>(length, TVM_STAGE_NAME_SIZE - 1);
  // The terminator is checked as well because strncmp alone would take "solver" for "solve".
  if (stage_ >= 0 && std::strncmp(context_->stages[stage_].name, stage, length) == 0 &&
      context_->stages[stage_].name[length] == '\0')
    return;
  close_stage();
  for (int s = 0; s < context_->stage_count; ++s)
    if (std::strncmp(context_->stages[s].name, stage, length) == 0 &&
        context_->stages[s].name[length] == '\0') {
      stage_ = s;
      stage_start_ = Clock::now();
      return;
    }
  // With the table full the previous stage is already closed, so its time does not grow during the
  // untimed one.
  if (context_->stage_count >= TVM_CONTEXT_STAGES) return;  // later stages go untimed
  stage_ = context_->stage_count++;
  std::memcpy(context_->stages[stage_].name, stage, length);
  context_->stages[stage_].name[length] = '\0';
  context_->stages[stage_].seconds = 0;
  stage_start_ = Clock::now();
}

void Run::close_stage() {
  if (context_ == nullptr || stage_ < 0) return;
  context_->stages[stage_].seconds +=
      std::chrono::duration<double>(Clock::now() - stage_start_).count();
  stage_ = -1;
}

// Gives the answer as a value, for code that has to wind down before stopping; progress throws
// instead. The callback receives the full stage text, not the shortened name.
bool Run::cancel_requested(const char *stage, double done, double total) {
  enter_stage(stage);
  if (context_ == nullptr || context_->progress == nullptr) return false;
  return context_->progress(stage, done, total, context_->progress_user) != 0;
}

void Run::progress(const char *stage, double done, double total) {
  if (cancel_requested(stage, done, total))
    throw Error(TVM_CANCELLED, "cancelled by the progress callback (%s)",
                stage != nullptr ? stage : "a step");
}

}  // namespace tolvanex::models

// Zeroing leaves the progress callback and scratch directory unset. The stored size is what the
// Run constructor compares, so this has to come before the first call that uses the context.
extern "C" void tvm_context_init(tvm_context *context) noexcept {
  if (context == nullptr) return;
  std::memset(context, 0, sizeof *context);
  context->size = static_cast<int64_t>(sizeof *context);
  context->threads = 1;
  context->blas = TVM_BLAS_SINGLE;
  context->isa = TVM_ISA_AUTO;
  context->memory_limit = TVM_MEMORY_BUDGET;
}

// Applies the same rule as a real run, including the context's memory_limit, so the figure is the
// one a call with this context would be held to at that moment.
extern "C" int tvm_memory_budget(int64_t *bytes, tvm_context *context) noexcept {
  using namespace tolvanex::models;
  return guarded(context, [&](Run &run) {
    if (bytes == nullptr) throw Error(TVM_BAD_ARGUMENT, "bytes: a place for the result is expected");
    *bytes = run.budget();
  });
}
