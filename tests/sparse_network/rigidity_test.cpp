// The sparse path's rigidity verdict and condition estimate against the
// dense rule applied to every eigenvalue of LAPACK dsyevd: a zero mode is an
// eigenvalue at most TVM_ZERO_MODE_TOLERANCE of the largest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "network_fixture.hpp"
#include "tolvanex_models.h"

namespace {

using sparse_test::Network;

struct Outcome {
  int code = TVM_OK;
  std::string message;
  double lambda_min = 0, lambda_max = 0, condition = 0, accuracy = 0;
};

Outcome sparse(const Network &net, int model) {
  tvm_enm *h = nullptr;
  sparse_test::Context st;
  int64_t loose = 0;
  Outcome o;
  o.code = tvm_enm_new(model, net.n, net.xyz.data(), static_cast<int64_t>(net.pi.size()),
                       net.pi.data(), net.pj.data(), net.k.data(), TVM_ORDERING_DEFAULT, nullptr,
                       &loose, &h, &st);
  o.message = st.message();
  if (o.code == TVM_OK) {
    EXPECT_EQ(tvm_enm_condition(h, &o.lambda_min, &o.lambda_max, &o.condition, &o.accuracy, &st),
              TVM_OK);
  }
  tvm_enm_free(h);
  return o;
}

sparse_test::Eigen dense(const Network &net, int model) {
  const int64_t dim = (model == TVM_ENM_ANM ? 3 : 1) * net.n;
  return sparse_test::eigen(sparse_test::dense_matrix(net, model), dim);
}

int64_t zero_modes(const sparse_test::Eigen &e) {
  double top = 0;
  for (double v : e.values) top = std::max(top, std::fabs(v));
  int64_t zero = 0;
  for (double v : e.values) zero += std::fabs(v) <= TVM_ZERO_MODE_TOLERANCE * top;
  return zero;
}

// 40 nodes 3.8 A apart along x, jittered sideways: every node has six
// springs or more at 16 A and the network is in one piece, but a nearly
// straight rod turns freely about its axis and bends freely at its nodes.
Network rod(double jitter, uint64_t seed) {
  sparse_test::Random r(seed);
  std::vector<double> xyz;
  for (int t = 0; t < 40; ++t)
    xyz.insert(xyz.end(), {3.8 * t, jitter * (r.uniform() - 0.5), jitter * (r.uniform() - 0.5)});
  return sparse_test::with_contacts(xyz, 16.0, 0);
}

// The verdict follows the dense count from straight (refused) to a rod
// thick enough to hold (answered), through the jitters where the old
// checks (pieces, springs per node, zero pivots) let it pass.
TEST(Rigidity, SameVerdictAsTheDenseCountOnRods) {
  int refused = 0, answered = 0;
  for (double jitter : {1e-4, 1e-3, 1e-2, 0.1, 0.5, 2.0, 3.0, 4.0}) {
    const Network net = rod(jitter, 11);
    const int64_t zero = zero_modes(dense(net, TVM_ENM_ANM));
    const Outcome o = sparse(net, TVM_ENM_ANM);
    if (zero > 6) {
      ++refused;
      EXPECT_EQ(o.code, TVM_NOT_RIGID) << "jitter " << jitter << ": " << zero << " zero modes";
      EXPECT_NE(o.message.find("zero modes where the ANM has 6"), std::string::npos)
          << o.message;
    } else {
      ++answered;
      EXPECT_EQ(zero, 6);
      EXPECT_EQ(o.code, TVM_OK) << "jitter " << jitter << ": " << o.message;
      EXPECT_GT(o.condition, 1e5) << "jitter " << jitter;  // soft, yet rigid
    }
  }
  EXPECT_GT(refused, 0);  // the table spans both verdicts
  EXPECT_GT(answered, 0);
}

// The extremes the check measured against dsyevd's: a few digits each, for
// a stiff compact network and a soft one (a rod thick enough to hold, its
// lowest mode 1e-7 of the highest); and the accuracy stated from them.
TEST(Rigidity, ConditionMatchesTheDenseExtremes) {
  const Network globule =
      sparse_test::with_contacts(sparse_test::compact_chains(2, 60, 12.0, 3), 10.0, 5);
  const Network soft = rod(3.0, 12);
  for (const Network *net : std::vector<const Network *>{&globule, &soft})
    for (int model : {TVM_ENM_ANM, TVM_ENM_GNM}) {
      const sparse_test::Eigen e = dense(*net, model);
      const int skip = model == TVM_ENM_ANM ? 6 : 1;
      ASSERT_EQ(zero_modes(e), skip);
      const Outcome o = sparse(*net, model);
      ASSERT_EQ(o.code, TVM_OK) << o.message;
      EXPECT_NEAR(o.lambda_min / e.values[skip], 1.0, 1e-3) << "model " << model;
      EXPECT_NEAR(o.lambda_max / e.values.back(), 1.0, 1e-3) << "model " << model;
      EXPECT_DOUBLE_EQ(o.condition, o.lambda_max / o.lambda_min);
      EXPECT_EQ(o.accuracy, std::max(1e-12, 100 * 0x1.0p-52 * o.condition));
      EXPECT_EQ(tvm_accuracy_bound(o.condition), o.accuracy);
    }
  EXPECT_EQ(tvm_zero_mode_tolerance(), TVM_ZERO_MODE_TOLERANCE);
  EXPECT_TRUE(std::isnan(tvm_accuracy_bound(0.0)));
  EXPECT_EQ(tvm_accuracy_bound(1e30), 1.0);
}

}  // namespace
