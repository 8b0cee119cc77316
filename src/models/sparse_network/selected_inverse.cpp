// Selected inversion (the Takahashi recurrences) over a supernodal factor.
//
// With A = L L^T and Z = A^{-1}: Z L = L^{-T}, whose block column of a
// supernode J (columns J, rows R below them in L's pattern) gives, with
// Y = L_RJ L_JJ^{-1},
//   rows R:  Z_RJ L_JJ + Z_RR L_RJ = 0         =>  Z_RJ = -Z_RR Y
//   rows J:  Z_JJ L_JJ + Z_JR L_RJ = L_JJ^{-T}  =>  Z_JJ = L_JJ^{-T} L_JJ^{-1} - Z_RJ^T Y
// Z_RR needs Z only on rows and columns R, all later than J: for r2 in R the
// supernode K holding column r2 has every r1 in R with r1 >= r2 in its
// pattern (the pattern of a column of L contains that of its elimination-tree
// descendants' rows above it), so supernodes are done from the root down and
// Z_RR is gathered from their finished blocks. Only Z's entries on L's
// pattern are ever formed: the selected inverse has exactly L's size.
//
// The dense steps are BLAS/LAPACK calls on each supernode (dtrtri + dlauum
// for L_JJ^{-T} L_JJ^{-1}, dtrsm for Y, dgemm for Z_RR Y (Z_RR gathered whole: OpenBLAS's dgemm is faster than its dsymm), dgemm for Z_RJ^T
// Y), always the same calls on the same shapes for a given supernode. A
// supernode depends only on its ancestors, so disjoint subtrees run in
// parallel: each thread takes a supernode whose parent is done, computes it
// alone with single-threaded BLAS and writes only its own block. The bits of
// every block are therefore those of the sequential run whatever the thread
// count and the schedule.
#include "selected_inverse.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include "blas.hpp"
#include "common/status.hpp"
#include "common/threads.hpp"

namespace tolvanex::models::sparse {
namespace {

struct FactorView {
  int64_t nsuper;
  const int64_t *super, *pi, *px, *s;
  const double *x;
  std::vector<int64_t> col_super;
  std::vector<int64_t> parent;  // supernode's parent, -1 for a root
};

FactorView view_of(const cholmod_factor *l) {
  FactorView v{};
  v.nsuper = static_cast<int64_t>(l->nsuper);
  v.super = static_cast<const int64_t *>(l->super);
  v.pi = static_cast<const int64_t *>(l->pi);
  v.px = static_cast<const int64_t *>(l->px);
  v.s = static_cast<const int64_t *>(l->s);
  v.x = static_cast<const double *>(l->x);
  v.col_super.resize(l->n);
  for (int64_t k = 0; k < v.nsuper; ++k)
    for (int64_t c = v.super[k]; c < v.super[k + 1]; ++c) v.col_super[c] = k;
  v.parent.assign(static_cast<size_t>(v.nsuper), -1);
  for (int64_t k = 0; k < v.nsuper; ++k) {
    const int64_t nc = v.super[k + 1] - v.super[k];
    if (v.pi[k + 1] - v.pi[k] > nc) v.parent[k] = v.col_super[v.s[v.pi[k] + nc]];
  }
  return v;
}

int as_int(int64_t v) {
  if (v > 2147483647) throw Error(TVM_TOO_LARGE, "a supernode of %lld rows is too large for BLAS",
                                  static_cast<long long>(v));
  return static_cast<int>(v);
}

// Bytes one supernode's dense workspace takes.
int64_t workspace_bytes(int64_t nr, int64_t nc) {
  return (nr * nr + 2 * nr * nc + nc * nc + nr) * 8;
}

// Per-thread buffers. A buffer that must grow is released before the larger
// one is taken, so a thread never holds two generations at once and holds
// at most the workspace of the largest supernode it has done.
struct Workspace {
  std::vector<double> zrr, y, zrj, zjj;
  std::vector<int64_t> where;  // position of a row of R in K's row list
  template <class T>
  static void fit(std::vector<T> &v, int64_t count) {
    if (static_cast<int64_t>(v.capacity()) < count) {
      std::vector<T>().swap(v);
      v.reserve(static_cast<size_t>(count));
    }
    v.resize(static_cast<size_t>(count));
  }
};

// Rows (or columns) of the large products are cut into panels of this many,
// whatever the thread count: each panel is one BLAS call, the same call in a
// sequential and a parallel run, so the bits do not depend on who runs it.
constexpr int64_t kPanel = 256;
// Products above this many multiply-adds run their panels on several threads.
constexpr double kParallelWork = 1 << 21;

void invert_supernode(const FactorView &f, int64_t j, double *z, Workspace &w, int threads) {
  const int64_t k1 = f.super[j], nc64 = f.super[j + 1] - k1;
  const int64_t nrow64 = f.pi[j + 1] - f.pi[j], nr64 = nrow64 - nc64;
  const int nc = as_int(nc64), nr = as_int(nr64), nrow = as_int(nrow64);
  const double *ljj = f.x + f.px[j];
  const int64_t *rows = f.s + f.pi[j] + nc64;  // R, ascending
  int info = 0;
  // L_JJ^{-T} L_JJ^{-1} in the lower triangle of zjj.
  Workspace::fit(w.zjj, nc64 * nc64);
  std::fill(w.zjj.begin(), w.zjj.end(), 0.0);
  for (int64_t c = 0; c < nc64; ++c)
    for (int64_t r = c; r < nc64; ++r) w.zjj[r + c * nc64] = ljj[r + c * nrow64];
  dtrtri_("L", "N", &nc, w.zjj.data(), &nc, &info);
  if (info != 0) throw Error(TVM_NUMERICAL, "a singular diagonal block in the factor");
  dlauum_("L", &nc, w.zjj.data(), &nc, &info);
  if (nr > 0) {
    // Y = L_RJ L_JJ^{-1}.
    Workspace::fit(w.y, nr64 * nc64);
    for (int64_t c = 0; c < nc64; ++c)
      for (int64_t r = 0; r < nr64; ++r) w.y[r + c * nr64] = ljj[nc64 + r + c * nrow64];
    const double one = 1.0, minus_one = -1.0, zero = 0.0;
    const double work = static_cast<double>(nr64) * static_cast<double>(nr64) *
                        static_cast<double>(nc64);
    const int team = work > kParallelWork ? threads : 1;
    const int64_t row_panels = (nr64 + kPanel - 1) / kPanel;
    for_each_chunk(team, row_panels, [&](int64_t p) {
      const int rows_here = static_cast<int>(std::min(kPanel, nr64 - p * kPanel));
      dtrsm_("R", "L", "N", "N", &rows_here, &nc, &one, ljj, &nrow, w.y.data() + p * kPanel, &nr);
    });
    // Z_RR (lower triangle) gathered from the supernodes holding R's columns.
    Workspace::fit(w.zrr, nr64 * nr64);
    Workspace::fit(w.where, nr64);
    int64_t t2 = 0;
    while (t2 < nr64) {
      const int64_t k = f.col_super[rows[t2]];
      const int64_t *krows = f.s + f.pi[k];
      const int64_t knrow = f.pi[k + 1] - f.pi[k];
      // Positions in K's list of R's rows from t2 on (a merge of two
      // ascending lists; every one of them is there).
      int64_t at = rows[t2] - f.super[k];
      for (int64_t t1 = t2; t1 < nr64; ++t1) {
        while (at < knrow && krows[at] < rows[t1]) ++at;
        if (at >= knrow || krows[at] != rows[t1])
          throw Error(TVM_INTERNAL, "the factor's pattern is not closed");
        w.where[t1] = at;
      }
      int64_t t2end = t2;
      while (t2end < nr64 && rows[t2end] < f.super[k + 1]) ++t2end;
      for (int64_t c = t2; c < t2end; ++c) {
        const double *zk = z + f.px[k] + (rows[c] - f.super[k]) * knrow;
        for (int64_t t1 = c; t1 < nr64; ++t1) {
          const double v = zk[w.where[t1]];
          w.zrr[t1 + c * nr64] = v;
          w.zrr[c + t1 * nr64] = v;
        }
      }
      t2 = t2end;
    }
    // Z_RJ = -Z_RR Y; Z_JJ -= Z_RJ^T Y.
    Workspace::fit(w.zrj, nr64 * nc64);
    for_each_chunk(team, row_panels, [&](int64_t p) {
      const int rows_here = static_cast<int>(std::min(kPanel, nr64 - p * kPanel));
      dgemm_("N", "N", &rows_here, &nc, &nr, &minus_one, w.zrr.data() + p * kPanel, &nr,
             w.y.data(), &nr, &zero, w.zrj.data() + p * kPanel, &nr);
    });
    // Only the lower triangle of zjj is kept (the upper half is overwritten
    // below from it): each column panel is updated from its first row down.
    const int64_t col_panels = (nc64 + kPanel - 1) / kPanel;
    for_each_chunk(team, col_panels, [&](int64_t p) {
      const int64_t c0 = p * kPanel;
      const int cols_here = static_cast<int>(std::min(kPanel, nc64 - c0));
      const int rows_here = static_cast<int>(nc64 - c0);
      dgemm_("T", "N", &rows_here, &cols_here, &nr, &minus_one, w.zrj.data() + c0 * nr64, &nr,
             w.y.data() + c0 * nr64, &nr, &one, w.zjj.data() + c0 + c0 * nc64, &nc);
    });
  }
  double *zj = z + f.px[j];
  for (int64_t c = 0; c < nc64; ++c) {
    for (int64_t r = c; r < nc64; ++r) {
      zj[r + c * nrow64] = w.zjj[r + c * nc64];
      zj[c + r * nrow64] = w.zjj[r + c * nc64];
    }
    for (int64_t r = 0; r < nr64; ++r) zj[nc64 + r + c * nrow64] = w.zrj[r + c * nr64];
  }
}

}  // namespace

// Supernodes whose workspace is above this are "large": a thread releases
// its buffers after one, and large ones start only while the workspace
// budget has room (one always may).
constexpr int64_t kSmallWorkspace = int64_t{32} << 20;

std::vector<int64_t> supernode_workspaces(const cholmod_factor *l) {
  const auto *super = static_cast<const int64_t *>(l->super);
  const auto *pi = static_cast<const int64_t *>(l->pi);
  std::vector<int64_t> bytes(l->nsuper);
  for (size_t k = 0; k < l->nsuper; ++k) {
    const int64_t nc = super[k + 1] - super[k], nr = pi[k + 1] - pi[k] - nc;
    bytes[k] = workspace_bytes(nr, nc);
  }
  return bytes;
}

// The largest workspace among the supernodes small enough to run on any
// thread beside the large ones: what each thread holds of them at once.
static int64_t largest_small_workspace(const std::vector<int64_t> &bytes) {
  int64_t most = 0;
  for (int64_t b : bytes)
    if (b <= kSmallWorkspace) most = std::max(most, b);
  return most;
}

// One thread: the largest supernode's workspace. More: that (for the large
// ones, which then run one at a time) plus, per thread, the largest small
// one (at most kSmallWorkspace: a factor of small supernodes never holds
// the whole allowance).
int64_t selected_inverse_workspace(const cholmod_factor *l, int threads) {
  const std::vector<int64_t> bytes = supernode_workspaces(l);
  const int64_t largest = bytes.empty() ? 0 : *std::max_element(bytes.begin(), bytes.end());
  return threads <= 1 ? largest : largest + threads * largest_small_workspace(bytes);
}

// The most workspace more room could ever let `threads` threads use: the
// sum of the `threads` largest supernode workspaces beside each thread's
// small one; one thread runs one supernode at a time.
int64_t selected_inverse_workspace_ceiling(const cholmod_factor *l, int threads) {
  std::vector<int64_t> bytes = supernode_workspaces(l);
  if (threads <= 1) return bytes.empty() ? 0 : *std::max_element(bytes.begin(), bytes.end());
  const int64_t small = largest_small_workspace(bytes);
  const size_t top = std::min<size_t>(bytes.size(), static_cast<size_t>(threads));
  std::partial_sort(bytes.begin(), bytes.begin() + top, bytes.end(), std::greater<int64_t>());
  int64_t total = threads * small;
  for (size_t k = 0; k < top; ++k) total += bytes[k];
  return total;
}

void selected_inverse(const cholmod_factor *l, double *z, int threads, int64_t workspace_budget,
                      const std::function<void(double, double)> &tick) {
  selected_inverse(l, z, threads, workspace_budget, kSmallWorkspace, tick);
}

void selected_inverse(const cholmod_factor *l, double *z, int threads, int64_t workspace_budget,
                      int64_t small_workspace, const std::function<void(double, double)> &tick) {
  const FactorView f = view_of(l);
  // The BLAS thread count is the calling entry's (common/blas_threads.hpp):
  // one thread unless the context leaves BLAS to the host.
  std::vector<std::vector<int64_t>> children(static_cast<size_t>(f.nsuper));
  for (int64_t k = f.nsuper - 1; k >= 0; --k)
    if (f.parent[k] >= 0) children[f.parent[k]].push_back(k);
  if (threads <= 1) {
    Workspace w;
    for (int64_t k = f.nsuper - 1; k >= 0; --k) {
      invert_supernode(f, k, z, w, 1);
      if (((f.nsuper - k) & 255) == 0) tick(static_cast<double>(f.nsuper - k),
                                            static_cast<double>(f.nsuper));
    }
    return;
  }
  // Parallel over the tree: a supernode becomes ready when its parent is
  // done; a large one starts only when the large ones running leave it room
  // in the budget (or none runs). The calling thread works too and reports
  // progress.
  const std::vector<int64_t> bytes = supernode_workspaces(l);
  const int64_t largest = bytes.empty() ? 0 : *std::max_element(bytes.begin(), bytes.end());
  const int64_t large_budget =
      workspace_budget <= 0 ? std::numeric_limits<int64_t>::max()
                            : std::max(largest, workspace_budget - threads * small_workspace);
  std::vector<int64_t> ready_small, ready_large;
  auto make_ready = [&](int64_t k) {
    (bytes[k] > small_workspace ? ready_large : ready_small).push_back(k);
  };
  for (int64_t k = f.nsuper - 1; k >= 0; --k)
    if (f.parent[k] < 0) make_ready(k);
  std::mutex lock;
  std::condition_variable wake;
  int64_t done = 0, running = 0, large_running = 0, large_in_use = 0;
  std::exception_ptr failure;
  auto large_fits = [&] {
    return !ready_large.empty() &&
           (large_running == 0 || large_in_use + bytes[ready_large.back()] <= large_budget);
  };
  auto work = [&](bool caller) {
    Workspace w;
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      wake.wait(hold, [&] {
        return failure || done == f.nsuper || large_fits() || !ready_small.empty() ||
               (running == 0 && ready_small.empty() && ready_large.empty());
      });
      if (failure || done == f.nsuper) return;
      int64_t k;
      if (large_fits()) {
        k = ready_large.back();
        ready_large.pop_back();
        ++large_running;
        large_in_use += bytes[k];
      } else if (!ready_small.empty()) {
        k = ready_small.back();
        ready_small.pop_back();
      } else {
        return;  // nothing left that can ever start
      }
      ++running;
      // The count for the progress report is read under the lock: the
      // other threads update it.
      const int64_t done_so_far = done;
      hold.unlock();
      const bool large = bytes[k] > small_workspace;
      try {
        invert_supernode(f, k, z, w, threads);
        if (large) w = Workspace{};
        if (caller) tick(static_cast<double>(done_so_far), static_cast<double>(f.nsuper));
      } catch (...) {
        hold.lock();
        if (!failure) failure = std::current_exception();
        --running;
        wake.notify_all();
        return;
      }
      hold.lock();
      --running;
      if (large) {
        --large_running;
        large_in_use -= bytes[k];
      }
      ++done;
      for (int64_t c : children[k]) make_ready(c);
      wake.notify_all();
    }
  };
  std::vector<std::thread> pool;
  try {
    for (int t = 1; t < threads; ++t) pool.emplace_back(work, false);
  } catch (...) {
  }
  work(true);
  for (auto &t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
  if (done != f.nsuper) throw Error(TVM_INTERNAL, "the selected inversion stopped early");
}

}  // namespace tolvanex::models::sparse
