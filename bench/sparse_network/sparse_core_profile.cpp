// Stage by stage, the sparse elastic-network C core on one structure:
// contacts, build (assembly, ordering, factorisation), fluctuations (the
// selected inversion), spring blocks, residual and optionally the lowest
// modes, with this thread's CPU time and wall time per stage and the
// process's peak memory beside the library's estimate.
//
//   sparse_core_profile XYZ [cutoff=15] [model=1 ANM|2 GNM] [ordering=0]
//                           [threads=1] [modes=0] [memory_limit=0]
//
// XYZ holds "x y z" per line (e.g. the C-alpha coordinates of a file from
// bench/make_assembly.py). Runs over a few GB: under flock /tmp/bigmem.lock.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "tolvanex_models.h"

namespace {

// A pair of readings in seconds. The steady clock's zero point is arbitrary, so only the
// difference of two samples means anything.
struct Clock {
  double wall, cpu;
};

// CPU time is the calling thread's alone: with threads above 1, work done on other threads shows
// up in wall but not in cpu, so cpu below wall does not by itself mean waiting.
Clock now() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  return {wall, static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec)};
}

double peak_gb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // Linux gives ru_maxrss in kilobytes, hence 1e6 for GB. It is a high-water mark that never
  // falls, so a stage's figure includes whatever earlier stages reached.
  return static_cast<double>(u.ru_maxrss) / 1e6;
}

// The peak is read when the line is printed, not at the time of the second sample, so call this
// before the next stage starts.
void stage(const char *name, const Clock &from, const Clock &to) {
  std::printf("%-12s wall %8.3f s  cpu %8.3f s  peak %.2f GB\n", name, to.wall - from.wall,
              to.cpu - from.cpu, peak_gb());
}

// Returns 1 so that main can pass it straight on as the exit status; bad usage and an unreadable
// file exit with 2.
int fail(const tvm_context &c) {
  std::printf("error %d: %s\n", c.status.code, c.status.message);
  return 1;
}

// What the library measured for the call just made: its estimate beside
// its accounted peak.
void accounted(const tvm_context &c) {
  std::printf("             estimate %.3f GB, accounted peak %.3f GB\n",
              static_cast<double>(c.estimate_bytes) / 1e9,
              static_cast<double>(c.peak_bytes) / 1e9);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::puts("usage: sparse_core_profile XYZ [cutoff] [model] [ordering] [threads] [modes] "
              "[memory_limit]");
    return 2;
  }
  const double cutoff = argc > 2 ? std::atof(argv[2]) : 15.0;
  const int model = argc > 3 ? std::atoi(argv[3]) : TVM_ENM_ANM;
  const int ordering = argc > 4 ? std::atoi(argv[4]) : TVM_ORDERING_DEFAULT;
  const int threads = argc > 5 ? std::atoi(argv[5]) : 1;
  const int modes = argc > 6 ? std::atoi(argv[6]) : 0;
  const long long limit = argc > 7 ? std::atoll(argv[7]) : 0;
  std::vector<double> xyz;
  FILE *f = std::fopen(argv[1], "r");
  if (f == nullptr) return 2;
  // Reading stops at the first triple that does not parse in full, and only whole triples are
  // stored, so the size is always a multiple of 3.
  double x, y, z;
  while (std::fscanf(f, "%lf %lf %lf", &x, &y, &z) == 3) xyz.insert(xyz.end(), {x, y, z});
  std::fclose(f);
  const int64_t n = static_cast<int64_t>(xyz.size() / 3);
  // Unknowns per node. It sizes the later buffers: d * d values per spring and d * n per mode.
  const int d = model == TVM_ENM_ANM ? 3 : 1;
  tvm_context st;
  tvm_context_init(&st);
  st.threads = threads;
  st.memory_limit = limit;

  Clock t0 = now();
  tvm_contacts *c = nullptr;
  if (tvm_contacts_find(n, xyz.data(), cutoff, &c, &st) != TVM_OK) return fail(st);
  const int64_t m = tvm_contacts_count(c);
  // These copies outlive the contacts object, which is freed below; the estimate, the build and
  // the pair stage all read them.
  std::vector<int64_t> pi(static_cast<size_t>(m)), pj(static_cast<size_t>(m));
  std::vector<double> k(static_cast<size_t>(m), 1.0);
  tvm_contacts_copy(c, pi.data(), pj.data(), nullptr);
  tvm_contacts_free(c);
  Clock t1 = now();
  // Each spring touches two nodes, hence the factor 2: 1000 nodes with 5000 springs print 10.0 per
  // node.
  std::printf("%lld nodes, %lld springs (%.1f per node), threads %d\n", static_cast<long long>(n),
              static_cast<long long>(m), 2.0 * static_cast<double>(m) / static_cast<double>(n),
              threads);
  stage("contacts", t0, t1);

  int64_t estimate = 0, nnz = 0;
  if (tvm_enm_memory_estimate(model, n, xyz.data(), m, pi.data(), pj.data(), ordering, &estimate,
                              &nnz, &st) != TVM_OK)
    return fail(st);
  Clock t2 = now();
  stage("estimate", t1, t2);
  std::printf("             lean peak %.2f GB, factor %lld entries\n",
              static_cast<double>(estimate) / 1e9, static_cast<long long>(nnz));

  tvm_enm *h = nullptr;
  // Sampled again so that printing the estimate is not charged to the build; the closing total
  // also starts its second part here.
  t2 = now();
  if (tvm_enm_new(model, n, xyz.data(), m, pi.data(), pj.data(), k.data(), ordering, nullptr,
                  nullptr, &h, &st) != TVM_OK)
    return fail(st);
  Clock t3 = now();
  stage("build", t2, t3);
  accounted(st);
  std::printf("             factor %.2f GB, the handle's estimate %.2f GB\n",
              static_cast<double>(tvm_enm_factor_bytes(h)) / 1e9,
              static_cast<double>(tvm_enm_memory_bytes(h)) / 1e9);

  std::vector<double> fluct(static_cast<size_t>(n));
  if (tvm_enm_fluctuations(h, fluct.data(), &st) != TVM_OK) return fail(st);
  Clock t4 = now();
  stage("fluctuations", t3, t4);
  accounted(st);
  // One d x d block per spring: 5000 springs take 45000 doubles for ANM, 5000 for GNM.
  std::vector<double> blocks(static_cast<size_t>(d * d * m));
  if (tvm_enm_pair_covariances(h, m, pi.data(), pj.data(), blocks.data(), &st) != TVM_OK)
    return fail(st);
  Clock t5 = now();
  stage("pairs", t4, t5);
  double residual = 0;
  if (tvm_enm_residual(h, &residual, &st) != TVM_OK) return fail(st);
  Clock t6 = now();
  stage("residual", t5, t6);
  std::printf("             residual %.2e\n", residual);
  // With the default of 0 the stage is skipped; a positive count also guarantees that values[0]
  // exists.
  if (modes > 0) {
    std::vector<double> values(static_cast<size_t>(modes)),
        vectors(static_cast<size_t>(modes) * static_cast<size_t>(d * n));
    if (tvm_enm_lowest_modes(h, modes, 0, values.data(), vectors.data(), &st) != TVM_OK)
      return fail(st);
    Clock t7 = now();
    stage("modes", t6, t7);
    std::printf("             lowest eigenvalue %.6g\n", values[0]);
  }
  // Leaves out the estimate and everything after the fluctuations: contacts 2 s, estimate 1 s,
  // build 5 s and fluctuations 3 s give 10 s, not 11.
  std::printf("contacts to fluctuations: wall %.3f s, cpu %.3f s\n",
              (t1.wall - t0.wall) + (t4.wall - t2.wall), (t1.cpu - t0.cpu) + (t4.cpu - t2.cpu));
  tvm_enm_free(h);
  return 0;
}
