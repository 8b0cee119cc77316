// The direct-coupling and pseudo-likelihood entries on the run context:
// every estimate covers the peak its job accounts on a mid-size alignment
// (and is within the stated ratio of it), a cancellation at any stage is
// TVM_CANCELLED with the outputs untouched, and the mean field's inverse
// runs on one OpenBLAS thread unless the context leaves BLAS to the host.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tolvanex_models.h"

namespace {

constexpr double kUntouched = -7.0;

struct Alignment {
  int64_t nrow, ncol;
  int32_t q;
  std::vector<int32_t> codes;  // column-major
};

// Random codes with a few copied columns and near-duplicate rows, so that
// the weights are not all 1 and the couplings not all alike.
Alignment alignment(int64_t nrow, int64_t ncol, int32_t q, unsigned seed) {
  std::mt19937 rng(seed);
  Alignment a{nrow, ncol, q, std::vector<int32_t>(static_cast<size_t>(nrow * ncol))};
  for (auto &c : a.codes) c = static_cast<int32_t>(rng() % static_cast<unsigned>(q));
  for (int64_t n = 0; n < nrow; ++n) {
    a.codes[static_cast<size_t>(n + 3 * nrow)] = a.codes[static_cast<size_t>(n)];
    if (n % 5 == 1)
      for (int64_t i = 0; i < ncol; ++i)
        if (i % 7 != 0)
          a.codes[static_cast<size_t>(n + i * nrow)] = a.codes[static_cast<size_t>(n - 1 + i * nrow)];
  }
  return a;
}

tvm_context context_of(int32_t threads, tvm_progress progress = nullptr, void *user = nullptr) {
  tvm_context c;
  tvm_context_init(&c);
  c.threads = threads;
  c.memory_limit = 0;
  c.progress = progress;
  c.progress_user = user;
  return c;
}

bool untouched(const std::vector<double> &v) {
  for (double x : v)
    if (x != kUntouched) return false;
  return true;
}

// For OMES and SCA code 20 is an ambiguous letter, 1/20 of each of the 20
// states; SCA leaves state 19 out (background 0).
const std::vector<double> kShares(20, 1.0 / 20);
const std::vector<double> kBackground = [] {
  std::vector<double> b(20, 0.05);
  b[19] = 0.0;
  return b;
}();

// One job: the call writing into out, and its estimator, on a context.
struct Job {
  const char *name;
  size_t outputs;  // doubles of output
  std::function<int(double *, tvm_context *)> run;
  std::function<int(int64_t *, tvm_context *)> estimate;
  double ratio;  // estimate / peak at most (on this alignment)
};

std::vector<Job> jobs(const Alignment &a, const std::vector<double> &x,
                      std::vector<double> &gradient) {
  const int64_t nrow = a.nrow, ncol = a.ncol;
  const int32_t q = a.q;
  const int32_t *codes = a.codes.data();
  return {
      // Exact: the row copy and the counts are all the job holds.
      {"sequence weights", static_cast<size_t>(nrow),
       [=](double *out, tvm_context *c) {
         return tvm_dca_sequence_weights(codes, nrow, ncol, q, 0.8, out, nullptr, c);
       },
       [=](int64_t *b, tvm_context *c) { return tvm_dca_weights_memory(nrow, ncol, b, c); }, 1.0},
      // Exact without weights: C, the frequencies and the unit weights.
      {"mean field", static_cast<size_t>(ncol * ncol),
       [=](double *out, tvm_context *c) {
         return tvm_dca_mean_field_di(codes, nrow, ncol, q, q - 2, nullptr, 0.5, out, c);
       },
       [=](int64_t *b, tvm_context *c) { return tvm_dca_mean_field_memory(nrow, ncol, q, b, c); },
       1.0},
      // Exact too: the shares, frequencies, a table per thread and the
      // staged scores (SCA: and the columns' weights).
      {"OMES", static_cast<size_t>(ncol * ncol),
       [=](double *out, tvm_context *c) {
         return tvm_dca_omes(codes, nrow, ncol, q - 1, q, kShares.data(), out, c);
       },
       [=](int64_t *b, tvm_context *c) { return tvm_dca_omes_memory(ncol, q - 1, q, b, c); },
       1.0},
      {"SCA", static_cast<size_t>(ncol * ncol),
       [=](double *out, tvm_context *c) {
         return tvm_dca_sca(codes, nrow, ncol, q - 1, q, kShares.data(), kBackground.data(), out,
                            c);
       },
       [=](int64_t *b, tvm_context *c) { return tvm_dca_sca_memory(ncol, q - 1, q, b, c); }, 1.0},
      // Exact here; the fit's partial sums are rounded up a chunk when the
      // parameters fill their last chunk exactly (at most 32 bytes).
      {"pseudo-likelihood fit", static_cast<size_t>(ncol * ncol),
       [=](double *out, tvm_context *c) {
         return tvm_plm_fit(codes, nrow, ncol, q, nullptr, 0.01, 0.01 * (q - 1) * (ncol - 1),
                            1e-3, 8, 3, q - 1, out, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, c);
       },
       [=](int64_t *b, tvm_context *c) { return tvm_plm_memory(nrow, ncol, q, 3, b, c); }, 1.0},
      {"pseudo-likelihood objective", x.size(),
       [=, &x, &gradient](double *out, tvm_context *c) {
         return tvm_plm_objective(codes, nrow, ncol, q, nullptr, 0.01, 1.0, x.data(), out,
                                  gradient.data(), c);
       },
       nullptr, 1.0},
  };
}

TEST(DcaContext, EachEstimateCoversTheAccountedPeak) {
  const Alignment a = alignment(300, 60, 21, 4);
  const int64_t params = a.ncol * a.q + a.ncol * (a.ncol - 1) / 2 * a.q * a.q;
  std::vector<double> x(static_cast<size_t>(params), 0.01), gradient(x.size());
  for (const Job &job : jobs(a, x, gradient)) {
    tvm_context c = context_of(3);
    std::vector<double> out(job.outputs, kUntouched);
    ASSERT_EQ(job.run(out.data(), &c), TVM_OK) << job.name << ": " << c.status.message;
    EXPECT_GT(c.peak_bytes, 0) << job.name;
    EXPECT_GE(c.estimate_bytes, c.peak_bytes) << job.name;
    EXPECT_LE(static_cast<double>(c.estimate_bytes), job.ratio * static_cast<double>(c.peak_bytes))
        << job.name << ": estimate " << c.estimate_bytes << ", peak " << c.peak_bytes;
    // Eight iterations are one stage: "iteration 7: ..." times "iteration".
    if (std::string(job.name) == "pseudo-likelihood fit") {
      ASSERT_EQ(c.stage_count, 1);
      EXPECT_STREQ(c.stages[0].name, "iteration");
    }
    if (job.estimate) {
      int64_t bytes = -1;
      tvm_context e = context_of(3);
      ASSERT_EQ(job.estimate(&bytes, &e), TVM_OK) << job.name << ": " << e.status.message;
      EXPECT_EQ(bytes, c.estimate_bytes) << job.name;
    }
    // Over the estimate by one byte: refused before anything is written.
    tvm_context tight = context_of(3);
    tight.memory_limit = c.estimate_bytes - 1;
    std::vector<double> refused(job.outputs, kUntouched);
    EXPECT_EQ(job.run(refused.data(), &tight), TVM_TOO_LARGE) << job.name;
    EXPECT_NE(std::string(tight.status.message).find("the budget is"), std::string::npos)
        << tight.status.message;
    EXPECT_TRUE(untouched(refused)) << job.name;
  }
}

// Cancels at the first report of a stage whose name starts with `prefix`.
struct StopAt {
  std::string prefix;
  bool seen = false;
};

int stop_at(const char *stage, double, double, void *user) {
  auto *stop = static_cast<StopAt *>(user);
  if (std::string(stage).rfind(stop->prefix, 0) != 0) return 0;
  stop->seen = true;
  return 1;
}

TEST(DcaContext, CancelledAtAnyStageWritesNothing) {
  const Alignment a = alignment(200, 30, 21, 8);
  const int64_t params = a.ncol * a.q + a.ncol * (a.ncol - 1) / 2 * a.q * a.q;
  std::vector<double> x(static_cast<size_t>(params), 0.0), gradient(x.size());
  const std::vector<std::pair<const char *, const char *>> cases = {
      {"sequence weights", "sequence weights"},
      {"mean field", "pair frequencies"},
      {"mean field", "inverting the correlations"},
      {"mean field", "direct information"},
      {"OMES", "OMES"},
      {"SCA", "SCA"},
      {"pseudo-likelihood fit", "iteration 3:"},
  };
  const std::vector<Job> all = jobs(a, x, gradient);
  for (const auto &[name, stage] : cases) {
    for (const Job &job : all) {
      if (std::string(job.name) != name) continue;
      for (int32_t threads : {1, 4}) {
        StopAt stop{stage};
        tvm_context c = context_of(threads, stop_at, &stop);
        std::vector<double> out(job.outputs, kUntouched);
        EXPECT_EQ(job.run(out.data(), &c), TVM_CANCELLED) << name << " at " << stage;
        EXPECT_TRUE(stop.seen) << name << " at " << stage;
        EXPECT_NE(std::string(c.status.message).find(stage), std::string::npos)
            << c.status.message;
        EXPECT_TRUE(untouched(out)) << name << " at " << stage << ", " << threads << " threads";
      }
    }
  }
}

// OpenBLAS's thread count, as the inverse sees it while it runs.
using GetThreads = int (*)();
using SetThreads = void (*)(int);

struct BlasProbe {
  GetThreads get = nullptr;
  int during = -1;
};

int probe_blas(const char *stage, double, double, void *user) {
  auto *probe = static_cast<BlasProbe *>(user);
  if (std::strncmp(stage, "inverting", 9) == 0) probe->during = probe->get();
  return 0;
}

TEST(DcaContext, MeanFieldFixesOpenBlasAtOneThreadUnlessLeftToTheHost) {
  const auto get = reinterpret_cast<GetThreads>(dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
  const auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
  if (get == nullptr || set == nullptr) GTEST_SKIP() << "the BLAS in use is not OpenBLAS";
  const Alignment a = alignment(120, 40, 21, 2);
  const int before = get();
  set(3);
  std::vector<double> single(static_cast<size_t>(a.ncol * a.ncol)), host(single);
  for (int32_t blas : {TVM_BLAS_SINGLE, TVM_BLAS_HOST}) {
    BlasProbe probe{get};
    tvm_context c = context_of(2, probe_blas, &probe);
    c.blas = blas;
    std::vector<double> &di = blas == TVM_BLAS_SINGLE ? single : host;
    ASSERT_EQ(tvm_dca_mean_field_di(a.codes.data(), a.nrow, a.ncol, a.q, a.q - 2, nullptr, 0.5,
                                    di.data(), &c),
              TVM_OK)
        << c.status.message;
    EXPECT_EQ(probe.during, blas == TVM_BLAS_SINGLE ? 1 : 3) << "blas " << blas;
    EXPECT_EQ(get(), 3) << "the host's count restored";
  }
  set(1);
  std::vector<double> one(single.size());
  tvm_context c = context_of(1);
  c.blas = TVM_BLAS_HOST;
  ASSERT_EQ(tvm_dca_mean_field_di(a.codes.data(), a.nrow, a.ncol, a.q, a.q - 2, nullptr, 0.5,
                                  one.data(), &c),
            TVM_OK);
  // The single-thread policy gives the bits of a host on one thread.
  EXPECT_EQ(std::memcmp(single.data(), one.data(), one.size() * sizeof(double)), 0);
  set(before);
}

// Two calls on two host threads whose single-thread holds overlap without
// nesting: the first to end must not hand the host's count back while the
// other still inverts (its bits would follow the host's count).
struct Overlap {
  GetThreads get = nullptr;
  std::mutex mutex;
  std::condition_variable changed;
  bool first_inside = false, second_inside = false, first_done = false;
  int second_saw = -1;
};

bool wait_for(Overlap &o, std::unique_lock<std::mutex> &lock, const bool &flag) {
  return o.changed.wait_for(lock, std::chrono::seconds(20), [&] { return flag; });
}

int first_call(const char *stage, double, double, void *user) {
  auto &o = *static_cast<Overlap *>(user);
  if (std::strncmp(stage, "inverting", 9) != 0) return 0;
  std::unique_lock<std::mutex> lock(o.mutex);
  if (!o.first_inside) {
    o.first_inside = true;
    o.changed.notify_all();
    wait_for(o, lock, o.second_inside);
  }
  return 0;
}

int second_call(const char *stage, double, double, void *user) {
  auto &o = *static_cast<Overlap *>(user);
  if (std::strncmp(stage, "inverting", 9) != 0) return 0;
  std::unique_lock<std::mutex> lock(o.mutex);
  if (!o.second_inside) {
    o.second_inside = true;
    o.changed.notify_all();
    wait_for(o, lock, o.first_done);
    o.second_saw = o.get();
  }
  return 0;
}

TEST(DcaContext, OverlappingCallsKeepOneBlasThreadUntilTheLastEnds) {
  const auto get = reinterpret_cast<GetThreads>(dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
  const auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
  if (get == nullptr || set == nullptr) GTEST_SKIP() << "the BLAS in use is not OpenBLAS";
  const Alignment a = alignment(120, 40, 21, 2);
  const int before = get();
  set(3);
  Overlap o;
  o.get = get;
  std::vector<double> first(static_cast<size_t>(a.ncol * a.ncol)), second(first);
  std::thread one([&] {
    tvm_context c = context_of(1, first_call, &o);
    EXPECT_EQ(tvm_dca_mean_field_di(a.codes.data(), a.nrow, a.ncol, a.q, a.q - 2, nullptr, 0.5,
                                    first.data(), &c),
              TVM_OK);
    const std::lock_guard<std::mutex> lock(o.mutex);
    o.first_done = true;
    o.changed.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(o.mutex);
    ASSERT_TRUE(wait_for(o, lock, o.first_inside));
  }
  tvm_context c = context_of(1, second_call, &o);
  EXPECT_EQ(tvm_dca_mean_field_di(a.codes.data(), a.nrow, a.ncol, a.q, a.q - 2, nullptr, 0.5,
                                  second.data(), &c),
            TVM_OK);
  one.join();
  EXPECT_EQ(o.second_saw, 1) << "the first call's end gave the host's count back too early";
  EXPECT_EQ(get(), 3) << "the host's count restored after the last";
  EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(double)), 0);
  set(before);
}

}  // namespace
