// The run context on the sparse path: each call's estimate against the peak
// it measured, stages timed in order, cancellation at each family's stages,
// and a query running on its own context rather than its handle's.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "network_fixture.hpp"
#include "tolvanex_models.h"

namespace {

using sparse_test::Context;
using sparse_test::Network;

struct EnmDeleter {
  void operator()(tvm_enm *e) const { tvm_enm_free(e); }
};
using EnmPtr = std::unique_ptr<tvm_enm, EnmDeleter>;

// About 2,000 nodes in eight chains with gaps, at the density of a protein.
const Network &mid_size() {
  static const Network net =
      sparse_test::with_contacts(sparse_test::compact_chains(8, 265, 37.0, 9), 12.0, 5);
  return net;
}

EnmPtr build(const Network &net, Context &context, int model = TVM_ENM_ANM) {
  tvm_enm *h = nullptr;
  EXPECT_EQ(tvm_enm_new(model, net.n, net.xyz.data(), static_cast<int64_t>(net.pi.size()),
                        net.pi.data(), net.pj.data(), net.k.data(), TVM_ORDERING_DEFAULT, nullptr,
                        nullptr, &h, &context),
            TVM_OK)
      << context.message();
  return EnmPtr(h);
}

std::vector<std::string> stage_names(const tvm_context &c) {
  std::vector<std::string> names;
  for (int s = 0; s < c.stage_count; ++s) names.emplace_back(c.stages[s].name);
  return names;
}

// The estimate is what a job is refused on, so it must cover what the job
// really takes, without refusing jobs that would fit: at least the measured
// peak (CHOLMOD's high-water mark and the library's buffers) and within a
// small factor of it.
void expect_covers(const char *job, const tvm_context &c, double most) {
  ASSERT_GT(c.peak_bytes, 0) << job;
  ASSERT_GT(c.estimate_bytes, 0) << job;
  const double ratio = static_cast<double>(c.estimate_bytes) / static_cast<double>(c.peak_bytes);
  std::printf("%-22s estimate %10lld, peak %10lld bytes: ratio %.2f\n", job,
              static_cast<long long>(c.estimate_bytes), static_cast<long long>(c.peak_bytes),
              ratio);
  EXPECT_GE(c.estimate_bytes, c.peak_bytes) << job;
  EXPECT_LE(ratio, most) << job;
}

TEST(SparseContext, EstimatesCoverTheMeasuredPeaks) {
  const Network &net = mid_size();
  ASSERT_GT(net.n, 1900);
  const int64_t np = static_cast<int64_t>(net.pi.size());
  Context estimated;
  int64_t bytes = 0;
  ASSERT_EQ(tvm_enm_memory_estimate(TVM_ENM_ANM, net.n, net.xyz.data(), np, net.pi.data(),
                                    net.pj.data(), TVM_ORDERING_DEFAULT, &bytes, nullptr,
                                    &estimated),
            TVM_OK);
  EXPECT_EQ(estimated.estimate_bytes, bytes);
  EXPECT_GT(estimated.peak_bytes, 0);  // the analysis's own memory
  for (int64_t limit : {int64_t{0}, bytes}) {  // the factor kept, then the lean way
    Context made(1, limit);
    EnmPtr h = build(net, made);
    ASSERT_TRUE(h);
    EXPECT_EQ(made.estimate_bytes, bytes);
    expect_covers(limit == 0 ? "new" : "new (lean)", made, 3.0);
    std::vector<double> f(net.n), vals(10), vecs(10 * 3 * net.n), block(36 * 36);
    Context fluctuations(1, limit);
    ASSERT_EQ(tvm_enm_fluctuations(h.get(), f.data(), &fluctuations), TVM_OK);
    EXPECT_EQ(fluctuations.estimate_bytes, tvm_enm_memory_bytes(h.get()));
    expect_covers(limit == 0 ? "fluctuations" : "fluctuations (lean)", fluctuations, 3.0);
    Context again(1, limit);  // the kept entries: the handle is all it holds
    ASSERT_EQ(tvm_enm_fluctuations(h.get(), f.data(), &again), TVM_OK);
    expect_covers("fluctuations again", again, 1.1);
    Context modes(1, limit);
    ASSERT_EQ(tvm_enm_lowest_modes(h.get(), 10, 0, vals.data(), vecs.data(), &modes), TVM_OK);
    expect_covers(limit == 0 ? "lowest modes" : "lowest modes (lean)", modes, 3.0);
    const int64_t nodes[] = {0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100};
    Context chosen(1, limit);
    ASSERT_EQ(tvm_enm_block(h.get(), 12, nodes, block.data(), &chosen), TVM_OK);
    expect_covers("block", chosen, 3.0);
    double residual = 0;
    Context checked(1, limit);
    ASSERT_EQ(tvm_enm_residual(h.get(), &residual, &checked), TVM_OK);
    expect_covers("residual", checked, 3.0);
  }
}

TEST(SparseContext, StagesAreTimedInTheOrderTheyBegan) {
  const Network &net = mid_size();
  Context made;
  EnmPtr h = build(net, made);
  ASSERT_TRUE(h);
  EXPECT_EQ(stage_names(made), (std::vector<std::string>{"assembling", "ordering", "factorising",
                                                         "rigidity check"}));
  double staged = 0;
  for (int s = 0; s < made.stage_count; ++s) staged += made.stages[s].seconds;
  EXPECT_GT(made.stages[2].seconds, 0);
  EXPECT_LE(staged, made.seconds);
  std::vector<double> f(net.n);
  Context query(2);
  ASSERT_EQ(tvm_enm_fluctuations(h.get(), f.data(), &query), TVM_OK);
  EXPECT_EQ(stage_names(query), std::vector<std::string>{"selected inversion"});
  EXPECT_EQ(query.threads_used, 2);  // the query's own context, not the handle's
}

// A callback that stops the call at a named stage: TVM_CANCELLED with the
// stage in the message, and the handle still usable afterwards.
struct Stopper {
  std::string at;
  static int call(const char *stage, double, double, void *user) {
    return static_cast<Stopper *>(user)->at == stage ? 1 : 0;
  }
};

TEST(SparseContext, EachFamilyCancelsAtItsStage) {
  const Network net = sparse_test::with_contacts(sparse_test::compact_chains(4, 66, 19.0, 7),
                                                 12.0, 3);
  Stopper contacts{"contacts"};
  Context stop_contacts(1, 0, Stopper::call, &contacts);
  tvm_contacts *c = reinterpret_cast<tvm_contacts *>(&contacts);
  EXPECT_EQ(tvm_contacts_find(net.n, net.xyz.data(), 12.0, &c, &stop_contacts), TVM_CANCELLED);
  EXPECT_EQ(c, nullptr);

  Context made;
  EnmPtr h = build(net, made);
  ASSERT_TRUE(h);
  const int64_t dim = 3 * net.n;
  std::vector<double> out(dim * 4 + 36), vals(4);
  const int64_t nodes[] = {1, 2};
  struct Case {
    const char *stage;
    int (*call)(tvm_enm *, std::vector<double> &, std::vector<double> &, const int64_t *,
                tvm_context *);
  } cases[] = {
      {"selected inversion",
       [](tvm_enm *e, std::vector<double> &o, std::vector<double> &, const int64_t *,
          tvm_context *c) { return tvm_enm_fluctuations(e, o.data(), c); }},
      {"lanczos",
       [](tvm_enm *e, std::vector<double> &o, std::vector<double> &v, const int64_t *,
          tvm_context *c) { return tvm_enm_lowest_modes(e, 4, 0, v.data(), o.data(), c); }},
      {"block",
       [](tvm_enm *e, std::vector<double> &o, std::vector<double> &, const int64_t *n,
          tvm_context *c) { return tvm_enm_block(e, 2, n, o.data(), c); }},
  };
  for (const Case &k : cases) {
    Stopper stop{k.stage};
    Context cancelled(1, 0, Stopper::call, &stop);
    EXPECT_EQ(k.call(h.get(), out, vals, nodes, &cancelled), TVM_CANCELLED) << k.stage;
    EXPECT_NE(std::string(cancelled.message()).find(k.stage), std::string::npos)
        << cancelled.message();
    Context again;
    EXPECT_EQ(k.call(h.get(), out, vals, nodes, &again), TVM_OK) << k.stage << again.message();
  }
}

// TVM_BLAS_SINGLE holds OpenBLAS at one thread for the call, TVM_BLAS_HOST
// leaves the host's count; both give the host's count back.
TEST(SparseContext, BlasThreadsFollowTheContext) {
  using SetThreads = void (*)(int);
  using GetThreads = int (*)();
  const auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
  const auto get = reinterpret_cast<GetThreads>(dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
  if (set == nullptr || get == nullptr) GTEST_SKIP() << "the BLAS here is not OpenBLAS";
  const Network net = sparse_test::with_contacts(sparse_test::compact_chains(4, 66, 19.0, 7),
                                                 12.0, 3);
  struct Seen {
    GetThreads get;
    int threads = -1;
    static int call(const char *stage, double, double, void *user) {
      auto *seen = static_cast<Seen *>(user);
      if (std::string(stage) == "factorising") seen->threads = seen->get();
      return 0;
    }
  };
  set(3);
  const std::pair<int32_t, int> policies[] = {{TVM_BLAS_SINGLE, 1}, {TVM_BLAS_HOST, 3}};
  for (const auto &[policy, during] : policies) {
    Seen seen{get};
    Context context(1, 0, Seen::call, &seen);
    context.blas = policy;
    EnmPtr h = build(net, context);
    EXPECT_EQ(seen.threads, during) << "blas " << policy;
    EXPECT_EQ(get(), 3) << "blas " << policy;
  }
  set(1);
}

}  // namespace
