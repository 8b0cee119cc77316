// The sparse elastic-network path (tvm_contacts_*, tvm_enm_*) against
// dense exact computations: brute-force pairs, a dense Hessian written out
// in the test, its pseudo-inverse from every non-zero mode of LAPACK dsyevd.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "network_fixture.hpp"
#include "tolvanex_models.h"

namespace {

using sparse_test::Network;

struct EnmDeleter {
  void operator()(tvm_enm *e) const { tvm_enm_free(e); }
};
using EnmPtr = std::unique_ptr<tvm_enm, EnmDeleter>;

EnmPtr build(const Network &net, int model, int threads = 1,
             int ordering = TVM_ORDERING_DEFAULT) {
  tvm_enm *h = nullptr;
  sparse_test::Context st(threads);
  int64_t loose = 0;
  const int rc = tvm_enm_new(model, net.n, net.xyz.data(), static_cast<int64_t>(net.pi.size()),
                             net.pi.data(), net.pj.data(), net.k.data(), ordering, nullptr, &loose,
                             &h, &st);
  EXPECT_EQ(rc, TVM_OK) << st.message();
  return EnmPtr(h);
}

double max_abs(const std::vector<double> &v) {
  double m = 0;
  for (double x : v) m = std::max(m, std::fabs(x));
  return m;
}

// A compact, rigid network of about 250 nodes in four chains with gaps.
Network compact(uint64_t spring_seed, double cutoff = 12.0) {
  return sparse_test::with_contacts(sparse_test::compact_chains(4, 66, 19.0, 7), cutoff,
                                    spring_seed);
}

// --- contacts --------------------------------------------------------------

void expect_brute_force_pairs(const std::vector<double> &xyz, double cutoff, int threads) {
  const int64_t n = static_cast<int64_t>(xyz.size() / 3);
  std::vector<int64_t> bi, bj;
  std::vector<double> bs;
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = i + 1; j < n; ++j) {
      const double dx = xyz[3 * i] - xyz[3 * j], dy = xyz[3 * i + 1] - xyz[3 * j + 1],
                   dz = xyz[3 * i + 2] - xyz[3 * j + 2];
      const double s = (dx * dx + dy * dy) + dz * dz;
      if (s <= cutoff * cutoff) {
        bi.push_back(i);
        bj.push_back(j);
        bs.push_back(s);
      }
    }
  tvm_contacts *c = nullptr;
  sparse_test::Context st(threads);
  ASSERT_EQ(tvm_contacts_find(n, xyz.data(), cutoff, &c, &st), TVM_OK) << st.message();
  const int64_t m = tvm_contacts_count(c);
  std::vector<int64_t> ci(m), cj(m);
  std::vector<double> cs(m);
  ASSERT_EQ(tvm_contacts_copy(c, ci.data(), cj.data(), cs.data()), TVM_OK);
  tvm_contacts_free(c);
  EXPECT_EQ(ci, bi);
  EXPECT_EQ(cj, bj);
  EXPECT_EQ(cs, bs);  // the same roundings, bit for bit
}

TEST(SparseContacts, EqualBruteForceInOrder) {
  // Compact chains; a 10^3 lattice whose cut-off is exactly a lattice
  // distance (pairs at the cut-off are in); one node; none.
  expect_brute_force_pairs(sparse_test::compact_chains(4, 66, 19.0, 7), 12.0, 1);
  std::vector<double> lattice;
  for (int a = 0; a < 10; ++a)
    for (int b = 0; b < 10; ++b)
      for (int c = 0; c < 10; ++c) lattice.insert(lattice.end(), {2.0 * a, 2.0 * b, 2.0 * c});
  expect_brute_force_pairs(lattice, 4.0, 1);
  expect_brute_force_pairs({1.0, 2.0, 3.0}, 5.0, 1);
  expect_brute_force_pairs({}, 5.0, 1);
  // A sparse box far larger than the cut-off (cells widened) and more nodes
  // than one chunk, on several threads.
  std::vector<double> cloud;
  sparse_test::Random r(3);
  for (int i = 0; i < 9000; ++i) cloud.push_back(r.uniform() * (i % 3 == 0 ? 5000.0 : 150.0));
  expect_brute_force_pairs(cloud, 7.5, 1);
  expect_brute_force_pairs(cloud, 7.5, 4);
}

TEST(SparseContacts, BadArguments) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> xyz = {0, 0, 0, 1, 1, 1, 2, 2, 2};
  struct Case {
    int64_t n;
    std::vector<double> xyz;
    double cutoff;
    int code;
    const char *text;
  } cases[] = {{-1, xyz, 5.0, TVM_BAD_ARGUMENT, "n:"},
               {3, {0, 0, 0, nan, 1, 1, 2, 2, 2}, 5.0, TVM_BAD_ARGUMENT, "node 1"},
               {3, xyz, nan, TVM_BAD_ARGUMENT, "cutoff"},
               {3, xyz, -1.0, TVM_BAD_ARGUMENT, "cutoff"}};
  for (const Case &c : cases) {
    tvm_contacts *out = reinterpret_cast<tvm_contacts *>(&xyz);
    sparse_test::Context st;
    EXPECT_EQ(tvm_contacts_find(c.n, c.xyz.data(), c.cutoff, &out, &st), c.code);
    EXPECT_EQ(out, nullptr);
    EXPECT_NE(std::string(st.message()).find(c.text), std::string::npos) << st.message();
  }
  tvm_contacts *out = nullptr;
  sparse_test::Context st(1, 10);
  EXPECT_EQ(tvm_contacts_find(3, xyz.data(), 5.0, &out, &st), TVM_TOO_LARGE);
  // The one wording of every refusal: the size in words, once, and the budget's source.
  EXPECT_STREQ(st.message(),
               "the list of 3 contacts needs about 72 B; the budget is 10 B (memory_limit)");
  EXPECT_EQ(st.estimate_bytes, 72);
}

// --- the pseudo-inverse against the dense path -------------------------------

struct DenseCase {
  int model;
  uint64_t spring_seed;  // 0: unit springs
  int ordering;
};

// GoogleTest would otherwise print the case as raw bytes, padding included.
void PrintTo(const DenseCase &c, std::ostream *os) {
  *os << (c.model == TVM_ENM_ANM ? "ANM" : "GNM") << ", spring seed " << c.spring_seed
      << ", ordering " << c.ordering;
}

class SparseVsDense : public ::testing::TestWithParam<DenseCase> {};

TEST_P(SparseVsDense, FluctuationsPairsAndBlocksEqualDensePseudoInverse) {
  const DenseCase p = GetParam();
  const Network net = compact(p.spring_seed);
  const int d = p.model == TVM_ENM_ANM ? 3 : 1;
  const int skip = p.model == TVM_ENM_ANM ? 6 : 1;
  const int64_t dim = d * net.n;
  const sparse_test::Eigen e = sparse_test::eigen(sparse_test::dense_matrix(net, p.model), dim);
  // The fixture is rigid: exactly `skip` zero modes.
  ASSERT_LT(std::fabs(e.values[skip - 1]), 1e-10 * e.values[dim - 1]);
  ASSERT_GT(e.values[skip], 1e-6 * e.values[dim - 1]);
  const std::vector<double> ref = sparse_test::pseudo_inverse(e, skip);
  const double scale = max_abs(ref);
  EnmPtr h = build(net, p.model, 1, p.ordering);
  ASSERT_TRUE(h);
  EXPECT_EQ(tvm_enm_null_dimension(h.get()), skip);

  std::vector<double> fluct(net.n);
  sparse_test::Context st;
  ASSERT_EQ(tvm_enm_fluctuations(h.get(), fluct.data(), &st), TVM_OK) << st.message();
  for (int64_t i = 0; i < net.n; ++i) {
    double t = 0;
    for (int a = 0; a < d; ++a) t += ref[(d * i + a) + dim * (d * i + a)];
    EXPECT_NEAR(fluct[i], t, 1e-10 * t) << "node " << i;
  }
  std::vector<double> diag(d * d * net.n);
  ASSERT_EQ(tvm_enm_diagonal_blocks(h.get(), diag.data(), &st), TVM_OK);
  for (int64_t i = 0; i < net.n; ++i)
    for (int b = 0; b < d; ++b)
      for (int a = 0; a < d; ++a)
        EXPECT_NEAR(diag[d * d * i + a + d * b], ref[(d * i + a) + dim * (d * i + b)],
                    1e-10 * scale);

  const int64_t np = static_cast<int64_t>(net.pi.size());
  std::vector<double> pairs(d * d * np);
  ASSERT_EQ(tvm_enm_pair_covariances(h.get(), np, net.pi.data(), net.pj.data(), pairs.data(), &st),
            TVM_OK)
      << st.message();
  double worst = 0;
  for (int64_t q = 0; q < np; ++q)
    for (int b = 0; b < d; ++b)
      for (int a = 0; a < d; ++a)
        worst = std::max(worst, std::fabs(pairs[d * d * q + a + d * b] -
                                          ref[(d * net.pi[q] + a) + dim * (d * net.pj[q] + b)]));
  EXPECT_LE(worst, 1e-10 * scale);

  // A chosen set in no particular order, grounded nodes included.
  std::vector<int64_t> nodes = {net.n - 1, 0, 5, 17, 3, net.n / 2, 101, 64, 200, 33};
  int64_t grounded[3];
  const int32_t ng = tvm_enm_grounded_nodes(h.get(), grounded);
  for (int32_t t = 0; t < ng; ++t)
    if (std::find(nodes.begin(), nodes.end(), grounded[t]) == nodes.end())
      nodes.push_back(grounded[t]);
  const int64_t m = static_cast<int64_t>(nodes.size()), dm = d * m;
  std::vector<double> block(dm * dm);
  ASSERT_EQ(tvm_enm_block(h.get(), m, nodes.data(), block.data(), &st), TVM_OK) << st.message();
  worst = 0;
  for (int64_t c = 0; c < dm; ++c)
    for (int64_t r = 0; r < dm; ++r)
      worst = std::max(worst, std::fabs(block[r + dm * c] -
                                        ref[(d * nodes[r / d] + r % d) +
                                            dim * (d * nodes[c / d] + c % d)]));
  EXPECT_LE(worst, 1e-10 * scale);

  double residual = 1;
  ASSERT_EQ(tvm_enm_residual(h.get(), &residual, &st), TVM_OK);
  EXPECT_LT(residual, 1e-10);
}

TEST_P(SparseVsDense, LowestModesEqualDsyevd) {
  const DenseCase p = GetParam();
  const Network net = compact(p.spring_seed);
  const int d = p.model == TVM_ENM_ANM ? 3 : 1;
  const int skip = p.model == TVM_ENM_ANM ? 6 : 1;
  const int64_t dim = d * net.n;
  const sparse_test::Eigen e = sparse_test::eigen(sparse_test::dense_matrix(net, p.model), dim);
  EnmPtr h = build(net, p.model, 1, p.ordering);
  ASSERT_TRUE(h);
  const int64_t k = 8;
  std::vector<double> values(k), vectors(k * dim);
  sparse_test::Context st;
  ASSERT_EQ(tvm_enm_lowest_modes(h.get(), k, 0, values.data(), vectors.data(), &st), TVM_OK)
      << st.message();
  for (int64_t t = 0; t < k; ++t) {
    const double want = e.values[skip + t];
    EXPECT_NEAR(values[t], want, 1e-10 * want) << "mode " << t;
    const double *v = &vectors[t * dim];
    const double *w = &e.vectors[(skip + t) * dim];
    double dot = 0;
    for (int64_t q = 0; q < dim; ++q) dot += v[q] * w[q];
    const double sign = dot < 0 ? -1.0 : 1.0;
    double diff = 0;
    for (int64_t q = 0; q < dim; ++q) diff = std::max(diff, std::fabs(v[q] - sign * w[q]));
    EXPECT_LT(diff, 1e-8) << "mode " << t;
    // The stated sign: the largest element (first of ties) is positive.
    int64_t big = 0;
    for (int64_t q = 1; q < dim; ++q)
      if (std::fabs(v[q]) > std::fabs(v[big])) big = q;
    EXPECT_GT(v[big], 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Models, SparseVsDense,
    ::testing::Values(DenseCase{TVM_ENM_ANM, 0, TVM_ORDERING_DEFAULT},
                      DenseCase{TVM_ENM_ANM, 11, TVM_ORDERING_NESTED_DISSECTION},
                      DenseCase{TVM_ENM_ANM, 12, TVM_ORDERING_AMD},
                      DenseCase{TVM_ENM_GNM, 0, TVM_ORDERING_DEFAULT},
                      DenseCase{TVM_ENM_GNM, 13, TVM_ORDERING_AMD}));

// --- threads ------------------------------------------------------------------

TEST(SparseThreads, SameBitsForOneTwoFourThreads) {
  const Network net = compact(21);
  for (int model : {TVM_ENM_ANM, TVM_ENM_GNM}) {
    const int d = model == TVM_ENM_ANM ? 3 : 1;
    const int64_t np = static_cast<int64_t>(net.pi.size());
    std::vector<double> first_f, first_p, first_v;
    for (int threads : {1, 2, 4}) {
      EnmPtr h = build(net, model, threads);
      ASSERT_TRUE(h);
      std::vector<double> f(net.n), pairs(d * d * np), vals(4), vecs(4 * d * net.n);
      sparse_test::Context st(threads);
      ASSERT_EQ(tvm_enm_fluctuations(h.get(), f.data(), &st), TVM_OK);
      ASSERT_EQ(tvm_enm_pair_covariances(h.get(), np, net.pi.data(), net.pj.data(), pairs.data(),
                                         &st),
                TVM_OK);
      ASSERT_EQ(tvm_enm_lowest_modes(h.get(), 4, 0, vals.data(), vecs.data(), &st), TVM_OK);
      vecs.insert(vecs.end(), vals.begin(), vals.end());
      if (threads == 1) {
        first_f = f;
        first_p = pairs;
        first_v = vecs;
        continue;
      }
      EXPECT_EQ(0, std::memcmp(f.data(), first_f.data(), f.size() * 8)) << threads;
      EXPECT_EQ(0, std::memcmp(pairs.data(), first_p.data(), pairs.size() * 8)) << threads;
      EXPECT_EQ(0, std::memcmp(vecs.data(), first_v.data(), vecs.size() * 8)) << threads;
    }
  }
}

// --- errors -------------------------------------------------------------------

struct NewResult {
  int code;
  std::string message;
  std::vector<int64_t> loose;
  bool handle;
};

NewResult try_new(int model, int64_t n, const std::vector<double> &xyz,
                  const std::vector<int64_t> &pi, const std::vector<int64_t> &pj,
                  const std::vector<double> &k, int64_t limit = 0) {
  const int64_t capacity = std::max<int64_t>(n, 0);
  std::vector<int64_t> loose(capacity + 1, -7);  // one guard element past the end
  int64_t count = -1;
  tvm_enm *h = nullptr;
  sparse_test::Context st(1, limit);
  const int rc = tvm_enm_new(model, n, xyz.data(), static_cast<int64_t>(pi.size()), pi.data(),
                             pj.data(), k.data(), 0, loose.data(), &count, &h, &st);
  EXPECT_EQ(loose[capacity], -7) << "written past the loose-node array";
  EXPECT_EQ(st.status.code, rc);
  NewResult r{rc, st.message(), {}, h != nullptr};
  if (count > 0) r.loose.assign(loose.begin(), loose.begin() + count);
  tvm_enm_free(h);
  return r;
}

TEST(SparseErrors, NotRigidNetworksNameTheirLooseNodes) {
  Network net = compact(0);
  const int64_t extra = net.n;
  // A node held by two springs: loose for ANM (rigid enough for GNM).
  Network held = net;
  held.n += 1;
  held.xyz.insert(held.xyz.end(), {net.xyz[0] + 3.0, net.xyz[1] + 1.0, net.xyz[2] - 2.0});
  for (int64_t partner : {int64_t{0}, int64_t{1}}) {
    held.pi.push_back(partner);
    held.pj.push_back(extra);
    held.k.push_back(1.0);
  }
  NewResult r = try_new(TVM_ENM_ANM, held.n, held.xyz, held.pi, held.pj, held.k);
  EXPECT_EQ(r.code, TVM_NOT_RIGID);
  EXPECT_FALSE(r.handle);
  EXPECT_EQ(r.loose, std::vector<int64_t>{extra});
  EXPECT_NE(r.message.find("node " + std::to_string(extra)), std::string::npos) << r.message;
  EXPECT_EQ(try_new(TVM_ENM_GNM, held.n, held.xyz, held.pi, held.pj, held.k).code, TVM_OK);

  // Two clusters 80 A apart at a 12 A cut-off: pieces, for both models.
  std::vector<double> xyz = sparse_test::compact_chains(2, 60, 14.0, 5);
  const int64_t first = static_cast<int64_t>(xyz.size() / 3);
  std::vector<double> other = sparse_test::compact_chains(1, 40, 10.0, 6);
  for (size_t t = 0; t < other.size(); t += 3) other[t] += 80.0;
  xyz.insert(xyz.end(), other.begin(), other.end());
  const Network split = sparse_test::with_contacts(xyz, 12.0, 0);
  for (int model : {TVM_ENM_ANM, TVM_ENM_GNM}) {
    r = try_new(model, split.n, split.xyz, split.pi, split.pj, split.k);
    EXPECT_EQ(r.code, TVM_NOT_RIGID);
    EXPECT_NE(r.message.find("2 pieces"), std::string::npos) << r.message;
    ASSERT_EQ(static_cast<int64_t>(r.loose.size()), split.n - first);
    EXPECT_EQ(r.loose.front(), first);
  }
}

// Two rigid bodies that share only two nodes turn freely about the axis
// through them: every node has springs enough and the network is in one
// piece, so only the factorisation sees the seventh zero mode.
TEST(SparseErrors, AHingeIsNotRigid) {
  const Network a = sparse_test::with_contacts(sparse_test::compact_chains(1, 60, 9.0, 41, 0),
                                               10.0, 0);
  Network net = a;
  const int64_t na = a.n;
  for (size_t t = 0; t < a.xyz.size(); t += 3) {  // the second body: 40 A along x
    net.xyz.insert(net.xyz.end(), {a.xyz[t] + 40.0, a.xyz[t + 1], a.xyz[t + 2]});
  }
  for (size_t q = 0; q < a.pi.size(); ++q) {
    net.pi.push_back(a.pi[q] + na);
    net.pj.push_back(a.pj[q] + na);
    net.k.push_back(1.0);
  }
  net.n = 2 * na;
  // Hinge nodes between the bodies, each held by four nodes of each body
  // (the nearest to the gap) and by each other.
  const int64_t h1 = net.n, h2 = net.n + 1;
  net.xyz.insert(net.xyz.end(), {20.0, 0.0, -3.0, 20.0, 0.0, 3.0});
  net.n += 2;
  std::vector<int64_t> order(static_cast<size_t>(na));
  for (int64_t i = 0; i < na; ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](int64_t x, int64_t y) { return a.xyz[3 * x] > a.xyz[3 * y]; });  // largest x first
  for (int64_t h : {h1, h2})
    for (int t = 0; t < 4; ++t) {
      const int64_t in_a = order[t + (h == h2 ? 4 : 0)];
      const int64_t in_b = order[na - 1 - t - (h == h2 ? 4 : 0)] + na;
      for (int64_t node : {in_a, in_b}) {
        net.pi.push_back(node);
        net.pj.push_back(h);
        net.k.push_back(1.0);
      }
    }
  net.pi.push_back(h1);
  net.pj.push_back(h2);
  net.k.push_back(1.0);
  const NewResult r = try_new(TVM_ENM_ANM, net.n, net.xyz, net.pi, net.pj, net.k);
  EXPECT_EQ(r.code, TVM_NOT_RIGID) << r.message;
  EXPECT_FALSE(r.loose.empty());
  EXPECT_NE(r.message.find("free"), std::string::npos) << r.message;
  // A third shared node off the axis locks the hinge: rigid.
  net.xyz.insert(net.xyz.end(), {20.0, 4.0, 0.0});
  const int64_t h3 = net.n++;
  for (int t = 0; t < 4; ++t)
    for (int64_t node : {order[8 + t], order[na - 9 - t] + na}) {
      net.pi.push_back(node);
      net.pj.push_back(h3);
      net.k.push_back(1.0);
    }
  const NewResult locked = try_new(TVM_ENM_ANM, net.n, net.xyz, net.pi, net.pj, net.k);
  EXPECT_EQ(locked.code, TVM_OK) << locked.message;
}

TEST(SparseErrors, OverTheMemoryLimitIsRefusedWithTheEstimate) {
  const Network net = compact(0);
  int64_t bytes = 0, nnz = 0;
  sparse_test::Context st;
  ASSERT_EQ(tvm_enm_memory_estimate(TVM_ENM_ANM, net.n, net.xyz.data(),
                                    static_cast<int64_t>(net.pi.size()), net.pi.data(),
                                    net.pj.data(), 0, &bytes, &nnz, &st),
            TVM_OK)
      << st.message();
  EXPECT_GT(nnz, 9 * static_cast<int64_t>(net.pi.size()));
  NewResult r = try_new(TVM_ENM_ANM, net.n, net.xyz, net.pi, net.pj, net.k, bytes - 1);
  EXPECT_EQ(r.code, TVM_TOO_LARGE);
  char need[32], budget[32];
  ASSERT_EQ(tvm_format_size(static_cast<double>(bytes), need, sizeof need), TVM_OK);
  ASSERT_EQ(tvm_format_size(static_cast<double>(bytes - 1), budget, sizeof budget), TVM_OK);
  EXPECT_EQ(r.message, "the network (a factor of " + std::to_string(nnz) + " non-zeros) needs about " +
                           need + "; the budget is " + budget + " (memory_limit)");
  EnmPtr h = build(net, TVM_ENM_ANM);
  EXPECT_GE(tvm_enm_memory_bytes(h.get()), bytes);  // the factor is kept beside its inverse
  EXPECT_EQ(tvm_enm_factor_nonzeros(h.get()), nnz);
}

// A progress callback that asks to stop stops the job with TVM_CANCELLED,
// at the stage it was told about, and no handle is made.
TEST(SparseErrors, ProgressCanCancel) {
  const Network net = compact(0);
  struct Seen {
    std::string stage;
  } seen;
  const tvm_progress stop_at_factor = [](const char *stage, double, double, void *user) {
    static_cast<Seen *>(user)->stage = stage;
    return std::string(stage) == "factorising" ? 1 : 0;
  };
  tvm_enm *h = nullptr;
  sparse_test::Context st(1, 0, stop_at_factor, &seen);
  EXPECT_EQ(tvm_enm_new(TVM_ENM_ANM, net.n, net.xyz.data(), static_cast<int64_t>(net.pi.size()),
                        net.pi.data(), net.pj.data(), net.k.data(), 0, nullptr, nullptr, &h, &st),
            TVM_CANCELLED);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(seen.stage, "factorising");
  EXPECT_NE(std::string(st.message()).find("factorising"), std::string::npos) << st.message();
}

// At exactly the estimate the job runs lean (the selected inverse takes the
// factor's place; solves afterwards factorise again) and gives the same bits.
TEST(SparseMemory, LeanRunGivesTheSameBits) {
  const Network net = compact(31);
  const int64_t np = static_cast<int64_t>(net.pi.size());
  int64_t bytes = 0;
  sparse_test::Context st;
  ASSERT_EQ(tvm_enm_memory_estimate(TVM_ENM_ANM, net.n, net.xyz.data(), np, net.pi.data(),
                                    net.pj.data(), 0, &bytes, nullptr, &st),
            TVM_OK);
  std::vector<std::vector<double>> results;
  for (int64_t limit : {int64_t{0}, bytes}) {
    tvm_enm *raw = nullptr;
    sparse_test::Context made(1, limit);
    ASSERT_EQ(tvm_enm_new(TVM_ENM_ANM, net.n, net.xyz.data(), np, net.pi.data(), net.pj.data(),
                          net.k.data(), 0, nullptr, nullptr, &raw, &made),
              TVM_OK)
        << made.message();
    EnmPtr h(raw);
    if (limit > 0) {
      EXPECT_EQ(tvm_enm_memory_bytes(h.get()), bytes);
    }
    std::vector<double> all(net.n + 9 * np), vals(3), vecs(3 * 3 * net.n), block(36);
    const int64_t nodes[] = {7, 2};
    double residual = 0;
    ASSERT_EQ(tvm_enm_fluctuations(h.get(), all.data(), &st), TVM_OK);
    ASSERT_EQ(tvm_enm_pair_covariances(h.get(), np, net.pi.data(), net.pj.data(),
                                       all.data() + net.n, &st),
              TVM_OK);
    ASSERT_EQ(tvm_enm_lowest_modes(h.get(), 3, 0, vals.data(), vecs.data(), &st), TVM_OK);
    ASSERT_EQ(tvm_enm_block(h.get(), 2, nodes, block.data(), &st), TVM_OK);
    ASSERT_EQ(tvm_enm_residual(h.get(), &residual, &st), TVM_OK);
    all.insert(all.end(), vals.begin(), vals.end());
    all.insert(all.end(), vecs.begin(), vecs.end());
    all.insert(all.end(), block.begin(), block.end());
    all.push_back(residual);
    results.push_back(all);
  }
  ASSERT_EQ(results[0].size(), results[1].size());
  EXPECT_EQ(0, std::memcmp(results[0].data(), results[1].data(), results[0].size() * 8));
}

// A lean run's residual check is of the factor the inverse came from, solved
// before the inversion overwrote it: no second factorisation, and the same
// bits as the run that keeps its factor.
TEST(SparseMemory, LeanResidualNeedsNoRefactorisation) {
  const Network net = compact(31);
  const int64_t np = static_cast<int64_t>(net.pi.size());
  int64_t bytes = 0;
  sparse_test::Context st;
  ASSERT_EQ(tvm_enm_memory_estimate(TVM_ENM_ANM, net.n, net.xyz.data(), np, net.pi.data(),
                                    net.pj.data(), 0, &bytes, nullptr, &st),
            TVM_OK);
  const tvm_progress count_factorisations = [](const char *stage, double done, double,
                                               void *user) {
    if (done == 0 && std::string(stage) == "factorising") ++*static_cast<int *>(user);
    return 0;
  };
  std::vector<double> residuals;
  for (int64_t limit : {int64_t{0}, bytes}) {
    int factorisations = 0;
    tvm_enm *raw = nullptr;
    // The queries count their own factorisations too.
    sparse_test::Context counted(1, limit, count_factorisations, &factorisations);
    ASSERT_EQ(tvm_enm_new(TVM_ENM_ANM, net.n, net.xyz.data(), np, net.pi.data(), net.pj.data(),
                          net.k.data(), 0, nullptr, nullptr, &raw, &counted),
              TVM_OK)
        << counted.message();
    EnmPtr h(raw);
    std::vector<double> msf(net.n);
    double residual = 1;
    ASSERT_EQ(tvm_enm_fluctuations(h.get(), msf.data(), &counted), TVM_OK);
    ASSERT_EQ(tvm_enm_residual(h.get(), &residual, &counted), TVM_OK);
    EXPECT_EQ(factorisations, 1) << "limit " << limit;
    EXPECT_LT(residual, 1e-10);
    residuals.push_back(residual);
  }
  EXPECT_EQ(0, std::memcmp(&residuals[0], &residuals[1], 8));
}

TEST(SparseErrors, BadArguments) {
  const Network net = compact(0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto pi = net.pi, pj = net.pj;
  auto k = net.k;
  struct Case {
    const char *what;
    int model;
    int64_t n;
    std::vector<double> xyz;
    std::vector<int64_t> pi, pj;
    std::vector<double> k;
    const char *text;
  };
  std::vector<Case> cases;
  cases.push_back({"n < 0", TVM_ENM_ANM, -1, net.xyz, pi, pj, k, "n:"});
  cases.push_back({"model", 3, net.n, net.xyz, pi, pj, k, "model"});
  {
    auto bad = pj;
    bad[5] = net.n;
    cases.push_back({"pair out of range", TVM_ENM_ANM, net.n, net.xyz, pi, bad, k, "pair 5"});
  }
  {
    auto xyz = net.xyz;
    xyz[3 * 9 + 1] = nan;
    cases.push_back({"NaN coordinate", TVM_ENM_GNM, net.n, xyz, pi, pj, k, "node 9"});
  }
  {
    auto bad = k;
    bad[2] = -1.0;
    cases.push_back({"negative spring", TVM_ENM_ANM, net.n, net.xyz, pi, pj, bad, "pair 2"});
  }
  {
    auto a = pi, b = pj;
    a.push_back(pj[0]);
    b.push_back(pi[0]);
    auto kk = k;
    kk.push_back(1.0);
    cases.push_back({"repeated pair", TVM_ENM_ANM, net.n, net.xyz, a, b, kk, "twice"});
  }
  for (const Case &c : cases) {
    NewResult r = try_new(c.model, c.n, c.xyz, c.pi, c.pj, c.k);
    EXPECT_EQ(r.code, TVM_BAD_ARGUMENT) << c.what;
    EXPECT_FALSE(r.handle) << c.what;
    EXPECT_NE(r.message.find(c.text), std::string::npos) << c.what << ": " << r.message;
  }
  // Queries on a built handle.
  EnmPtr h = build(net, TVM_ENM_ANM);
  sparse_test::Context st;
  std::vector<double> out(9 * 2, -3.0);
  int64_t stranger = net.n - 1;  // a node that shares no spring with node 0
  for (size_t q = 0; q < net.pi.size(); ++q)
    if (net.pi[q] == 0 && net.pj[q] == stranger) --stranger, q = 0;
  const int64_t far_i[] = {0}, far_j[] = {stranger};
  EXPECT_EQ(tvm_enm_pair_covariances(h.get(), 1, far_i, far_j, out.data(), &st),
            TVM_BAD_ARGUMENT);
  EXPECT_EQ(out[0], -3.0);  // nothing written
  const int64_t repeated[] = {4, 4};
  EXPECT_EQ(tvm_enm_block(h.get(), 2, repeated, out.data(), &st), TVM_BAD_ARGUMENT);
  EXPECT_EQ(tvm_enm_lowest_modes(h.get(), 0, 0, out.data(), out.data(), &st), TVM_BAD_ARGUMENT);
  EXPECT_EQ(tvm_enm_fluctuations(nullptr, out.data(), &st), TVM_BAD_ARGUMENT);
}

}  // namespace
