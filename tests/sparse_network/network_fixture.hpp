// Small synthetic networks for the sparse path's tests: compact random
// chains (3.8 A steps) with gaps, and the dense exact reference built from
// them by plain loops and LAPACK.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tolvanex_models.h"

extern "C" void dgemm_(const char *, const char *, const int *, const int *, const int *,
                       const double *, const double *, const int *, const double *, const int *,
                       const double *, double *, const int *);
extern "C" void dsyevd_(const char *, const char *, const int *, double *, const int *, double *,
                        double *, const int *, int *, const int *, int *);

namespace sparse_test {

// A run context with the tests' defaults: one thread, no memory limit.
struct Context : tvm_context {
  explicit Context(int32_t thread_count = 1, int64_t limit = 0, tvm_progress callback = nullptr,
                   void *user = nullptr) {
    tvm_context_init(this);
    threads = thread_count;
    memory_limit = limit;
    progress = callback;
    progress_user = user;
  }
  const char *message() const { return status.message; }
};

// Deterministic on every platform: splitmix64 and 53-bit fractions.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  double uniform() {  // [0, 1)
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-53;
  }

 private:
  uint64_t state_;
};

struct Network {
  int64_t n = 0;
  std::vector<double> xyz;  // 3 x n
  std::vector<int64_t> pi, pj;
  std::vector<double> sq, k;
};

// `chains` random walks of 3.8 A steps kept inside a sphere, with every
// `gap`-th residue left out (a chain break), so consecutive nodes are not
// always bonded.
inline std::vector<double> compact_chains(int chains, int length, double radius, uint64_t seed,
                                          int gap = 17) {
  Random r(seed);
  std::vector<double> xyz;
  for (int c = 0; c < chains; ++c) {
    double p[3] = {0, 0, 0};
    for (int a = 0; a < 3; ++a) p[a] = (r.uniform() - 0.5) * radius;
    for (int t = 0; t < length; ++t) {
      for (int attempt = 0; attempt < 100; ++attempt) {
        double v[3], s = 0;
        for (double &x : v) {
          x = r.uniform() - 0.5;
          s += x * x;
        }
        s = std::sqrt(s);
        double q[3], qs = 0;
        for (int a = 0; a < 3; ++a) {
          q[a] = p[a] + 3.8 * v[a] / s;
          qs += q[a] * q[a];
        }
        if (qs <= radius * radius || attempt == 99) {
          std::copy(q, q + 3, p);
          break;
        }
      }
      if (gap > 0 && t % gap == gap - 1) continue;
      xyz.insert(xyz.end(), p, p + 3);
    }
  }
  return xyz;
}

inline Network with_contacts(std::vector<double> xyz, double cutoff, uint64_t spring_seed) {
  Network net;
  net.n = static_cast<int64_t>(xyz.size() / 3);
  net.xyz = std::move(xyz);
  tvm_contacts *c = nullptr;
  Context st;
  if (tvm_contacts_find(net.n, net.xyz.data(), cutoff, &c, &st) != TVM_OK) return net;
  const int64_t m = tvm_contacts_count(c);
  net.pi.resize(m);
  net.pj.resize(m);
  net.sq.resize(m);
  tvm_contacts_copy(c, net.pi.data(), net.pj.data(), net.sq.data());
  tvm_contacts_free(c);
  net.k.resize(m, 1.0);
  if (spring_seed != 0) {
    Random r(spring_seed);
    for (double &v : net.k) v = 0.5 + 1.5 * r.uniform();
  }
  return net;
}

// The dense matrix (ANM 3n x 3n Hessian or GNM n x n Kirchhoff), full.
inline std::vector<double> dense_matrix(const Network &net, int model) {
  const int d = model == TVM_ENM_ANM ? 3 : 1;
  const int64_t dim = d * net.n;
  std::vector<double> h(static_cast<size_t>(dim * dim), 0.0);
  for (size_t p = 0; p < net.pi.size(); ++p) {
    const int64_t i = net.pi[p], j = net.pj[p];
    const double k = net.k[p];
    if (d == 1) {
      h[i + dim * j] -= k;
      h[j + dim * i] -= k;
      h[i + dim * i] += k;
      h[j + dim * j] += k;
      continue;
    }
    double u[3];
    for (int a = 0; a < 3; ++a) u[a] = net.xyz[3 * i + a] - net.xyz[3 * j + a];
    const double s = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) {
        const double t = k * u[a] * u[b] / s;
        h[(3 * i + a) + dim * (3 * j + b)] -= t;
        h[(3 * j + a) + dim * (3 * i + b)] -= t;
        h[(3 * i + a) + dim * (3 * i + b)] += t;
        h[(3 * j + a) + dim * (3 * j + b)] += t;
      }
  }
  return h;
}

struct Eigen {
  int64_t dim = 0;
  std::vector<double> values, vectors;  // ascending
};

inline Eigen eigen(std::vector<double> h, int64_t dim) {
  Eigen e;
  e.dim = dim;
  e.values.resize(dim);
  const int n = static_cast<int>(dim);
  int lwork = -1, liwork = -1, info = 0, iw = 0;
  double w = 0;
  dsyevd_("V", "L", &n, h.data(), &n, e.values.data(), &w, &lwork, &iw, &liwork, &info);
  lwork = static_cast<int>(w);
  liwork = iw;
  std::vector<double> work(lwork);
  std::vector<int> iwork(liwork);
  dsyevd_("V", "L", &n, h.data(), &n, e.values.data(), work.data(), &lwork, iwork.data(),
          &liwork, &info);
  e.vectors = std::move(h);
  return e;
}

// The pseudo-inverse from every mode but the `skip` lowest (the null space):
// V diag(1/lambda) V^T over the kept modes, by one dgemm.
inline std::vector<double> pseudo_inverse(const Eigen &e, int skip) {
  const int64_t dim = e.dim, kept = dim - skip;
  std::vector<double> scaled(static_cast<size_t>(dim * kept));
  for (int64_t m = 0; m < kept; ++m)
    for (int64_t r = 0; r < dim; ++r)
      scaled[r + dim * m] = e.vectors[r + dim * (m + skip)] / e.values[m + skip];
  std::vector<double> g(static_cast<size_t>(dim * dim), 0.0);
  const int n = static_cast<int>(dim), k = static_cast<int>(kept);
  const double one = 1.0, zero = 0.0;
  dgemm_("N", "T", &n, &n, &k, &one, e.vectors.data() + dim * skip, &n, scaled.data(), &n, &zero,
         g.data(), &n);
  return g;
}

}  // namespace sparse_test
