// The run context's contract: the defaults, the one budget rule every host
// reads, and the statistics a call leaves behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tolvanex_models.h"

namespace {

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, const char *value) : name_(name) {
    if (const char *old = std::getenv(name)) old_ = old, had_ = true;
    if (value) setenv(name, value, 1); else unsetenv(name);
  }
  ~ScopedEnv() { had_ ? setenv(name_, old_.c_str(), 1) : unsetenv(name_); }

 private:
  const char *name_;
  std::string old_;
  bool had_ = false;
};

int64_t meminfo_available() {
  std::ifstream in("/proc/meminfo");
  std::string key, unit;
  long long kib = 0;
  while (in >> key >> kib >> unit)
    if (key == "MemAvailable:") return kib * 1024;
  return 0;
}

TEST(Context, DefaultsAreOneThreadTheBudgetRuleAndFixedBlas) {
  tvm_context c;
  tvm_context_init(&c);
  EXPECT_EQ(c.size, static_cast<int64_t>(sizeof c));
  EXPECT_EQ(c.threads, 1);
  EXPECT_EQ(c.memory_limit, TVM_MEMORY_BUDGET);
  EXPECT_EQ(c.blas, TVM_BLAS_SINGLE);
  EXPECT_EQ(c.isa, TVM_ISA_AUTO);
  EXPECT_EQ(c.progress, nullptr);
  EXPECT_EQ(c.scratch_directory, nullptr);
}

TEST(Context, BudgetRuleInOrderLimitThenEnvironmentThenMachine) {
  tvm_context c;
  tvm_context_init(&c);
  int64_t bytes = -1;
  {
    ScopedEnv env("TOLVANEX_MEMORY_LIMIT", "3G");
    c.memory_limit = 1 << 20;  // the caller's limit wins over the variable
    ASSERT_EQ(tvm_memory_budget(&bytes, &c), TVM_OK);
    EXPECT_EQ(bytes, 1 << 20);
    EXPECT_STREQ(c.budget_source, "memory_limit");
    c.memory_limit = 0;  // no limit at all
    ASSERT_EQ(tvm_memory_budget(&bytes, &c), TVM_OK);
    EXPECT_EQ(bytes, 0);
    EXPECT_STREQ(c.budget_source, "");
    c.memory_limit = TVM_MEMORY_BUDGET;
    ASSERT_EQ(tvm_memory_budget(&bytes, &c), TVM_OK);
    EXPECT_EQ(bytes, int64_t{3} << 30);
    EXPECT_STREQ(c.budget_source, "TOLVANEX_MEMORY_LIMIT");
  }
  {
    ScopedEnv env("TOLVANEX_MEMORY_LIMIT", "0");
    ASSERT_EQ(tvm_memory_budget(&bytes, &c), TVM_OK);
    EXPECT_EQ(bytes, 0);
  }
  {
    ScopedEnv env("TOLVANEX_MEMORY_LIMIT", "lots");
    EXPECT_EQ(tvm_memory_budget(&bytes, &c), TVM_BAD_ARGUMENT);
    EXPECT_NE(std::string(c.status.message).find("TOLVANEX_MEMORY_LIMIT"), std::string::npos);
    EXPECT_NE(std::string(c.status.message).find("'lots'"), std::string::npos);
  }
  {
    ScopedEnv env("TOLVANEX_MEMORY_LIMIT", nullptr);
    ASSERT_EQ(tvm_memory_budget(&bytes, &c), TVM_OK);
    // The machine's figure: never above what /proc/meminfo says is free
    // (a cgroup limit can only make it smaller); it moves while we look.
    const int64_t available = meminfo_available();
    if (available > 0) {
      EXPECT_GT(bytes, 0);
      EXPECT_LT(bytes, available + (int64_t{512} << 20));
    }
    EXPECT_NE(std::string(c.budget_source), "");
  }
}

TEST(Context, RefusesForeignLayoutsAndBadControls) {
  tvm_context c;
  tvm_context_init(&c);
  int64_t bytes = 0;
  struct Case {
    const char *what;
    void (*spoil)(tvm_context &);
    const char *words;
  } cases[] = {
      {"layout", [](tvm_context &x) { x.size = 8; }, "tvm_context_init"},
      {"threads", [](tvm_context &x) { x.threads = -2; }, "threads"},
      {"blas", [](tvm_context &x) { x.blas = 7; }, "blas"},
      {"isa", [](tvm_context &x) { x.isa = 9; }, "isa"},
      {"memory_limit", [](tvm_context &x) { x.memory_limit = -5; }, "memory_limit"},
  };
  for (const Case &k : cases) {
    tvm_context_init(&c);
    k.spoil(c);
    if (std::string(k.what) == "layout") {
      // A context that is not ours is not written to either.
      EXPECT_EQ(tvm_memory_budget(&bytes, &c), TVM_BAD_ARGUMENT) << k.what;
    } else {
      EXPECT_EQ(tvm_memory_budget(&bytes, &c), TVM_BAD_ARGUMENT) << k.what;
      EXPECT_NE(std::string(c.status.message).find(k.words), std::string::npos)
          << k.what << ": " << c.status.message;
    }
  }
  EXPECT_EQ(tvm_memory_budget(&bytes, nullptr), TVM_OK) << "a NULL context takes the defaults";
}

// The instruction set is resolved inside the companion: asking for AVX2 is
// refused exactly where the CPU lacks it (and the build has no AVX2 kernels
// off x86-64).
TEST(Context, AsksForAvx2AcceptedWhereTheCpuHasIt) {
#if defined(__x86_64__)
  __builtin_cpu_init();
  const bool has_avx2 = __builtin_cpu_supports("avx2");
#else
  const bool has_avx2 = false;
#endif
  for (int32_t isa : {TVM_ISA_AVX2, TVM_ISA_AVX2_FMA}) {
    tvm_context c;
    tvm_context_init(&c);
    c.isa = isa;
    int64_t bytes = 0;
    EXPECT_EQ(tvm_memory_budget(&bytes, &c), has_avx2 ? TVM_OK : TVM_BAD_ARGUMENT)
        << "isa " << isa << ": " << c.status.message;
  }
}

TEST(Context, ReportsThreadsUsedAndSecondsAndResetsTheStatus) {
  tvm_context c;
  tvm_context_init(&c);
  int64_t bytes = 0;
  c.threads = -1;
  c.status.code = TVM_INTERNAL;
  ASSERT_EQ(tvm_memory_budget(&bytes, &c), TVM_OK);
  EXPECT_EQ(c.status.code, TVM_OK);
  EXPECT_EQ(c.threads_used, tvm_available_cores());
  EXPECT_GE(c.seconds, 0.0);
  c.threads = 0;
  ASSERT_EQ(tvm_memory_budget(&bytes, &c), TVM_OK);
  EXPECT_EQ(c.threads_used, 1);
}

}  // namespace
