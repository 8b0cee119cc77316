// Spring families, separations, the B-factor fit, the dense estimate and
// the choice of solver, each against an expectation worked out by hand (or
// by numpy, for the order of numpy's sums).
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "elastic_network/sums.hpp"
#include "tolvanex_models.h"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct Context {
  tvm_context c;
  Context() { tvm_context_init(&c); }
  tvm_context *operator&() { return &c; }
};

std::vector<double> springs(int32_t family, std::vector<double> distance, int32_t squared,
                            double parameter) {
  std::vector<double> out(distance.size());
  Context context;
  EXPECT_EQ(tvm_enm_springs(family, static_cast<int64_t>(distance.size()), distance.data(),
                            squared, parameter, out.data(), &context),
            TVM_OK)
      << context.c.status.message;
  return out;
}

TEST(Springs, EachFamilyGivesItsHandComputedTable) {
  // Hinsen: below 4 A (floored at 2.9) 860 t - 239 per A^2 with t in nm,
  // from 4 A on 1.28 / t^6.
  const auto hinsen = springs(TVM_SPRINGS_HINSEN, {1.0, 2.9, 3.8, 4.0, 6.0}, 0, 2.9);
  const double table[] = {104.0, 104.0, 878.0, 312.5, 1.28 / std::pow(0.6, 6)};
  for (int k = 0; k < 5; ++k) EXPECT_NEAR(hinsen[k], table[k], 1e-9 * table[k]) << k;
  EXPECT_TRUE(std::isnan(springs(TVM_SPRINGS_HINSEN, {nan}, 0, 2.9)[0]));
  // 1/r^2 from distances and from squared distances (sqrt first).
  EXPECT_EQ(springs(TVM_SPRINGS_INVERSE_SQUARE, {2.0, 0.5, 0.0}, 0, 0.0),
            (std::vector<double>{0.25, 4.0, inf}));
  EXPECT_EQ(springs(TVM_SPRINGS_INVERSE_SQUARE, {16.0, 6.25}, 1, 0.0),
            (std::vector<double>{1.0 / 16.0, 0.16}));
  EXPECT_EQ(springs(TVM_SPRINGS_CONSTANT, {1.0, 9.0}, 0, 2.5), (std::vector<double>{2.5, 2.5}));
  EXPECT_EQ(springs(TVM_SPRINGS_CUTOFF, {1.0, 9.0}, 0, 7.0), (std::vector<double>{1.0, 1.0}));
}

TEST(Springs, BadArgumentsAreRefusedByName) {
  double d = 1.0, out = 0.0;
  const struct {
    int32_t family;
    double parameter;
    const char *named;
  } cases[] = {{7, 0.0, "family"}, {TVM_SPRINGS_CONSTANT, inf, "parameter"},
               {TVM_SPRINGS_HINSEN, -1.0, "parameter"}};
  for (const auto &c : cases) {
    Context context;
    EXPECT_EQ(tvm_enm_springs(c.family, 1, &d, 0, c.parameter, &out, &context),
              TVM_BAD_ARGUMENT);
    EXPECT_NE(std::string(context.c.status.message).find(c.named), std::string::npos);
  }
}

TEST(Separations, WithinAChainTheIndexGapBetweenChainsInfinity) {
  const int32_t chain[] = {0, 0, 1, 1};
  const int64_t first[] = {0, 0, 2, 3}, second[] = {1, 3, 3, 1};
  double pairs[4];
  Context context;
  ASSERT_EQ(tvm_enm_separations(4, 4, first, second, chain, pairs, &context), TVM_OK);
  EXPECT_EQ(std::vector<double>(pairs, pairs + 4), (std::vector<double>{1.0, inf, 1.0, inf}));
  double matrix[16];
  ASSERT_EQ(tvm_enm_separations(4, 16, nullptr, nullptr, nullptr, matrix, &context), TVM_OK);
  EXPECT_EQ(matrix[3 + 0 * 4], 3.0);  // one chain: |3 - 0|
  EXPECT_EQ(matrix[1 + 1 * 4], 0.0);
  ASSERT_EQ(tvm_enm_separations(4, 16, nullptr, nullptr, chain, matrix, &context), TVM_OK);
  EXPECT_EQ(matrix[2 + 1 * 4], inf);
  EXPECT_EQ(matrix[3 + 2 * 4], 1.0);
  const int64_t outside[] = {4};
  EXPECT_EQ(tvm_enm_separations(4, 1, first, outside, chain, pairs, &context), TVM_BAD_ARGUMENT);
}

tvm_enm_fit fit(std::vector<double> f, std::vector<double> b) {
  tvm_enm_fit out{};
  Context context;
  EXPECT_EQ(tvm_enm_bfactor_fit(static_cast<int64_t>(f.size()), f.data(), b.data(), &out,
                                &context),
            TVM_OK);
  return out;
}

TEST(BfactorFit, EachKindOfLineOnATinyExactCase) {
  // Medians 3 and 14, MADs 1 and 2: the line 8 + 2 f; the free fifth node
  // does not flatten it. r as numpy's corrcoef gives it.
  auto robust = fit({1, 2, 3, 4, 100}, {10, 12, 14, 16, 18});
  EXPECT_EQ(robust.kind, TVM_FIT_MEDIAN_MAD);
  EXPECT_EQ(robust.offset, 8.0);
  EXPECT_EQ(robust.scale, 2.0);
  EXPECT_NEAR(robust.r, 0.7249994335944137, 1e-15);
  // More than half of f equal (a MAD of 0): means 2 and 5.4, SDs' ratio
  // sqrt(21.2 / 12) from the sums of squares.
  auto spread = fit({1, 1, 1, 2, 5}, {3, 4, 5, 6, 9});
  EXPECT_EQ(spread.kind, TVM_FIT_MEAN_SD);
  EXPECT_NEAR(spread.scale, std::sqrt(21.2 / 12.0), 1e-15);
  EXPECT_NEAR(spread.offset, 5.4 - std::sqrt(21.2 / 12.0) * 2.0, 1e-14);
  // Equal fluctuations: through the origin, (2*4 + 2*5 + 2*9) / (3*4) = 3.
  auto origin = fit({2, 2, 2}, {4, 5, 9});
  EXPECT_EQ(origin.kind, TVM_FIT_ORIGIN);
  EXPECT_EQ(origin.scale, 3.0);
  EXPECT_TRUE(std::isnan(origin.r));
  // Equal B-factors (to rounding) carry nothing; none known alike.
  for (const auto &b : {std::vector<double>{5, 5, 5 + 1e-15}, std::vector<double>{nan, nan, nan}}) {
    auto none = fit({1, 2, 3}, b);
    EXPECT_EQ(none.kind, TVM_FIT_NONE);
    EXPECT_EQ(none.offset, 0.0);
    EXPECT_TRUE(std::isnan(none.scale) && std::isnan(none.r));
  }
}

TEST(BfactorFit, NodesWithoutABfactorTakeNoPart) {
  auto with_gap = fit({1, 2, 7, 3, 4, 100}, {10, 12, nan, 14, 16, 18});
  auto without = fit({1, 2, 3, 4, 100}, {10, 12, 14, 16, 18});
  EXPECT_EQ(with_gap.nodes, 5);
  EXPECT_EQ(std::vector<double>({with_gap.offset, with_gap.scale, with_gap.r}),
            std::vector<double>({without.offset, without.scale, without.r}));
}

TEST(BfactorFit, EachChainAloneAndNoRBelowThreeNodes) {
  const double f[] = {1, 2, 3, 1, 5, 4, 100, 2};
  const double b[] = {10, 12, 14, 1, 9, 16, 18, 7};
  const int32_t chain[] = {0, 0, 0, 1, 1, 0, 0, 2};
  tvm_enm_fit fits[3];
  Context context;
  ASSERT_EQ(tvm_enm_chain_fits(8, f, b, chain, 3, fits, &context), TVM_OK);
  auto alone = fit({1, 2, 3, 4, 100}, {10, 12, 14, 16, 18});
  EXPECT_EQ(fits[0].nodes, 5);
  EXPECT_EQ(std::vector<double>({fits[0].offset, fits[0].scale, fits[0].r}),
            std::vector<double>({alone.offset, alone.scale, alone.r}));
  EXPECT_EQ(fits[1].nodes, 2);
  EXPECT_EQ(fits[1].scale, 2.0);  // MADs 2 and 4: the line, but no r
  EXPECT_TRUE(std::isnan(fits[1].r));
  EXPECT_EQ(fits[2].kind, TVM_FIT_NONE);  // one node: constant on both sides
  const int32_t outside[] = {0, 0, 0, 1, 1, 0, 0, 3};
  EXPECT_EQ(tvm_enm_chain_fits(8, f, b, outside, 3, fits, &context), TVM_BAD_ARGUMENT);
}

TEST(Constant, EqualToRoundingByNumpysMeanOfMagnitudes) {
  const struct {
    std::vector<double> values;
    int32_t constant;
  } cases[] = {{{20, 20, 20}, 1}, {{1, 1 + 1e-15}, 1}, {{1, 2}, 0}, {{0, 0}, 1},
               {{0, 1e-300}, 0}, {{1, nan}, 0}, {{}, 1}};
  for (const auto &c : cases) {
    int32_t answer = -1;
    Context context;
    ASSERT_EQ(tvm_enm_is_constant(static_cast<int64_t>(c.values.size()), c.values.data(),
                                  &answer, &context),
              TVM_OK);
    EXPECT_EQ(answer, c.constant) << c.values.size();
  }
}

TEST(Sums, NumpysOrderGivesNumpysBits) {
  // numpy 1.24's np.add.reduce of these arrays (pairwise within blocks of
  // 8192), where a running sum rounds otherwise.
  std::vector<double> harmonic(20000), tenths(10, 0.1);
  for (size_t k = 0; k < harmonic.size(); ++k) harmonic[k] = 1.0 / static_cast<double>(k + 1);
  using namespace tolvanex::models::enm;
  EXPECT_EQ(numpy_sum(harmonic.data(), 20000), 0x1.4f62202468759p+3);
  EXPECT_EQ(running_sum(harmonic), 0x1.4f62202468754p+3);
  EXPECT_EQ(numpy_sum(tenths.data(), 10), 1.0);
  EXPECT_EQ(running_sum(tenths), 0x1.fffffffffffffp-1);
}

TEST(Kirchhoff, MinusTheSpringAtEachContactTheirSumOnTheDiagonal) {
  // A chain of three: springs 2 (0-1) and 3 (1-2); the 7 between 0 and 2 is
  // no contact and is not read.
  const int32_t contacts[] = {0, 1, 0, 1, 0, 1, 0, 1, 0};
  const double springs[] = {9, 2, 7, 2, 9, 3, 7, 3, 9};
  double k[9];
  Context context;
  ASSERT_EQ(tvm_enm_kirchhoff(3, contacts, springs, k, &context), TVM_OK);
  EXPECT_EQ(std::vector<double>(k, k + 9),
            (std::vector<double>{2, -2, 0, -2, 5, -3, 0, -3, 3}));
  EXPECT_FALSE(std::signbit(k[2]));  // +0.0 off the contacts
}

TEST(PseudoInverseDiagonal, TheListedModesInOrderOnAnyThreadCount) {
  // Columns (1, 0) and (0.5, 0.5), taken second then first with
  // eigenvalues 4 and 2: 0.25 / 4 + 1 / 2 and 0.25 / 4.
  const double vectors[] = {1.0, 0.0, 0.5, 0.5};
  const int64_t columns[] = {1, 0};
  const double values[] = {4.0, 2.0};
  double out[2];
  Context context;
  ASSERT_EQ(tvm_enm_pseudo_inverse_diagonal(2, 2, vectors, 2, columns, values, out, &context),
            TVM_OK);
  EXPECT_EQ(out[0], 0.5625);
  EXPECT_EQ(out[1], 0.0625);
  const int64_t outside[] = {2, 0};
  EXPECT_EQ(tvm_enm_pseudo_inverse_diagonal(2, 2, vectors, 2, outside, values, out, &context),
            TVM_BAD_ARGUMENT);
  // 1,000 rows in blocks among 3 threads: the bits of one.
  const int64_t rows = 1000, count = 7;
  std::vector<double> v(rows * count), lambda(count), one(rows), three(rows);
  for (int64_t k = 0; k < rows * count; ++k) v[k] = std::sin(0.37 * static_cast<double>(k));
  for (int64_t m = 0; m < count; ++m) lambda[m] = 0.5 + static_cast<double>(m);
  ASSERT_EQ(tvm_enm_pseudo_inverse_diagonal(rows, count, v.data(), count, nullptr, lambda.data(),
                                            one.data(), &context),
            TVM_OK);
  Context threaded;
  threaded.c.threads = 3;
  ASSERT_EQ(tvm_enm_pseudo_inverse_diagonal(rows, count, v.data(), count, nullptr, lambda.data(),
                                            three.data(), &threaded),
            TVM_OK);
  EXPECT_EQ(one, three);
}

TEST(Pieces, NumberedInTheOrderOfTheirFirstNode) {
  // 0-4 and 4-1 one piece, 2 alone, 3-5 (given as 5-3, twice) another.
  const int64_t first[] = {4, 5, 0, 3}, second[] = {1, 3, 4, 5};
  int64_t label[6], pieces = 0;
  Context context;
  ASSERT_EQ(tvm_enm_pieces(6, 4, first, second, label, &pieces, &context), TVM_OK);
  EXPECT_EQ(pieces, 3);
  EXPECT_EQ(std::vector<int64_t>(label, label + 6), (std::vector<int64_t>{0, 0, 1, 2, 0, 2}));
  const int64_t outside[] = {6};
  EXPECT_EQ(tvm_enm_pieces(6, 1, first, outside, label, &pieces, &context), TVM_BAD_ARGUMENT);
}

TEST(ModeResidual, TheLargestMissOfTheModesOverTheBoundOnH) {
  // GNM: one spring of 2 between two nodes, H = [[2, -2], [-2, 2]]: v =
  // (0.5, -0.5) is exact at 4 and misses by (0.5, -0.5) at 3; |H| <= 2 * 2.
  const int64_t first[] = {0}, second[] = {1};
  const double k[] = {2.0};
  const double v[] = {0.5, -0.5, 0.5, -0.5};
  const double values[] = {4.0, 3.0};
  double residual = -1.0;
  Context context;
  ASSERT_EQ(tvm_enm_mode_residual(TVM_ENM_GNM, 2, nullptr, 1, first, second, k, 1, values, v,
                                  &residual, &context),
            TVM_OK);
  EXPECT_EQ(residual, 0.0);
  ASSERT_EQ(tvm_enm_mode_residual(TVM_ENM_GNM, 2, nullptr, 1, first, second, k, 2, values, v,
                                  &residual, &context),
            TVM_OK);
  EXPECT_DOUBLE_EQ(residual, std::sqrt(0.5) / 4.0);
  // ANM: a unit spring along x; moving node 0 by x gives H v = (1, 0, 0,
  // -1, 0, 0), a miss of sqrt(2) at 0, over 2 * 1.
  const double xyz[] = {0, 0, 0, 2, 0, 0};
  const double one[] = {1.0};
  const double shift[] = {1, 0, 0, 0, 0, 0};
  const double zero[] = {0.0};
  ASSERT_EQ(tvm_enm_mode_residual(TVM_ENM_ANM, 2, xyz, 1, first, second, one, 1, zero, shift,
                                  &residual, &context),
            TVM_OK);
  EXPECT_DOUBLE_EQ(residual, std::sqrt(2.0) / 2.0);
}

TEST(FreeMotion, TheNodesTheExtraZeroModesMoveWhateverTheirRigidPart) {
  const double xyz[] = {0, 0, 0, 3.8, 0, 0, 3.8, 3.8, 0, 0, 3.8, 1.0};
  int64_t nodes[4], moved = 0;
  Context context;
  // GNM: (1, 0, 0, -1) plus a constant shift.
  const double gnm[] = {1.3, 0.3, 0.3, -0.7};
  ASSERT_EQ(tvm_enm_free_motion_nodes(TVM_ENM_GNM, 4, xyz, 1, gnm, nodes, &moved, &context),
            TVM_OK);
  EXPECT_EQ(std::vector<int64_t>(nodes, nodes + moved), (std::vector<int64_t>{0, 3}));
  // ANM: node 2 moved along y on top of a translation along x; less its
  // rigid part (numpy's QR projection gives the amplitudes 0.077, 0.392, 1
  // and 0.072 of the largest) it moves nodes 1 and 2.
  double anm[12];
  for (int k = 0; k < 4; ++k) anm[3 * k] = 0.5, anm[3 * k + 1] = 0.0, anm[3 * k + 2] = 0.0;
  anm[3 * 2 + 1] = 1.0;
  ASSERT_EQ(tvm_enm_free_motion_nodes(TVM_ENM_ANM, 4, xyz, 1, anm, nodes, &moved, &context),
            TVM_OK);
  EXPECT_EQ(std::vector<int64_t>(nodes, nodes + moved), (std::vector<int64_t>{1, 2}));
}

TEST(PieceGap, TheClosestPairAcrossThePieces) {
  // Piece 0 at x = 0, 1 and 50, piece 1 at x = 10 and at (48, 3, 4): the
  // closest pair is (50, 0, 0)-(48, 3, 4), sqrt(29) apart (9 for x = 1-10).
  const double xyz[] = {0, 0, 0, 1, 0, 0, 50, 0, 0, 10, 0, 0, 48, 3, 4};
  const int64_t label[] = {0, 0, 0, 1, 1};
  double gap = 0.0;
  Context context;
  ASSERT_EQ(tvm_enm_piece_gap(5, xyz, label, 0, &gap, &context), TVM_OK);
  EXPECT_EQ(gap, std::sqrt(29.0));
  ASSERT_EQ(tvm_enm_piece_gap(5, xyz, label, 2, &gap, &context), TVM_OK);
  EXPECT_EQ(gap, inf);  // no node in piece 2
}

TEST(ModeBlock, ThePseudoInverseOfTheModesOnTheChosenRows) {
  // Modes (1, 0, 0.5) and (0.5, 0.5, 0) at 4 and 2; rows 2 and 0:
  // element (2, 0) is (0.5 * 1) / 4 + (0 * 0.5) / 2.
  const double vectors[] = {1.0, 0.0, 0.5, 0.5, 0.5, 0.0};
  const double values[] = {4.0, 2.0};
  const int64_t rows[] = {2, 0};
  double out[4];
  Context context;
  ASSERT_EQ(tvm_enm_mode_block(3, 2, vectors, values, 2, rows, out, &context), TVM_OK);
  EXPECT_EQ(std::vector<double>(out, out + 4),
            (std::vector<double>{0.0625, 0.125, 0.125, 0.25 + 0.125}));
  const int64_t outside[] = {3};
  EXPECT_EQ(tvm_enm_mode_block(3, 2, vectors, values, 1, outside, out, &context),
            TVM_BAD_ARGUMENT);
}

int64_t dense(int32_t model, int64_t n, int64_t n_modes, int32_t options) {
  int64_t bytes = 0;
  Context context;
  EXPECT_EQ(tvm_enm_dense_memory(model, n, n_modes, options, &bytes, &context), TVM_OK);
  EXPECT_EQ(context.c.estimate_bytes, bytes);
  return bytes;
}

TEST(DenseMemory, ThePhasesWorkedOutByHand) {
  // ANM of 20,000 nodes: decomposing (4 n^2 + 16 m^2 + 208 m, m = 60,000)
  // beside 2 MiB + 64 KiB.
  EXPECT_EQ(dense(TVM_ENM_ANM, 20000, 0, 0), int64_t{59212480000} + 2162688);
  // GNM of 10 nodes, 2 modes (k = 3), correlations: building 7,600 beats
  // decomposing 3,520 (4,320 with the host's copy) and correlating 3,440;
  // BLAS's share 16 m^2 = 1,600.
  EXPECT_EQ(dense(TVM_ENM_GNM, 10, 2, TVM_PLAN_CORRELATIONS), 7600 + 1600 + 65536);
  EXPECT_EQ(dense(TVM_ENM_GNM, 10, 2, TVM_PLAN_CORRELATIONS | TVM_PLAN_HOST_MATRIX_COPY),
            7600 + 1600 + 65536);
  // ANM of 100 nodes: the host's copy decides (4e4 + 16 * 9e4 + 62,400 + 8 * 9e4).
  EXPECT_EQ(dense(TVM_ENM_ANM, 100, 0, TVM_PLAN_HOST_MATRIX_COPY),
            40000 + 1440000 + 62400 + 720000 + 1440000 + 65536);
}

TEST(SparseHostMemory, TheHostsArraysWorkedOutByHand) {
  // ANM, 10 nodes, 20 pairs: 40 * 20 + 32 * 10; 5 modes: 16 * 30 * 5; two
  // correlation nodes (6 rows): 8 * 6 * 30 + 8 * 36 + 16 * 4; contact
  // correlations: 8 * 10 * 20, and with the modes 16 * 30^2.
  int64_t bytes = 0;
  Context context;
  ASSERT_EQ(tvm_enm_sparse_host_memory(TVM_ENM_ANM, 10, 20, 5, 2, 1, &bytes, &context), TVM_OK);
  EXPECT_EQ(bytes, 1120 + 2400 + 1792 + 1600 + 14400);
  ASSERT_EQ(tvm_enm_sparse_host_memory(TVM_ENM_GNM, 10, 20, 0, 0, 0, &bytes, &context), TVM_OK);
  EXPECT_EQ(bytes, 1120);
  EXPECT_EQ(tvm_enm_sparse_host_memory(TVM_ENM_GNM, 10, 20, 0, 11, 0, &bytes, &context),
            TVM_BAD_ARGUMENT);
}

TEST(ChooseSolver, TheRuleOfEverySizeAndRequest) {
  const struct {
    int64_t nodes;
    double cutoff;
    int64_t n_modes;
    int32_t solver, options;
    int64_t memory_limit, sparse_from;
    int32_t chosen, refusal;
  } cases[] = {
      {50, 15.0, 0, TVM_SOLVER_AUTO, 0, 0, 0, TVM_SOLVER_DENSE, TVM_SPARSE_FITS_REQUEST},
      {150, 15.0, 0, TVM_SOLVER_AUTO, 0, 0, 0, TVM_SOLVER_SPARSE, TVM_SPARSE_FITS_REQUEST},
      {50, 15.0, 0, TVM_SOLVER_AUTO, 0, 0, 10, TVM_SOLVER_SPARSE, TVM_SPARSE_FITS_REQUEST},
      {50, 15.0, 0, TVM_SOLVER_AUTO, 0, 100000, 0, TVM_SOLVER_SPARSE, TVM_SPARSE_FITS_REQUEST},
      {500, inf, 0, TVM_SOLVER_AUTO, 0, 0, 0, TVM_SOLVER_DENSE, TVM_SPARSE_NEEDS_CUTOFF},
      {500, 15.0, 0, TVM_SOLVER_AUTO, TVM_PLAN_PIECES_ALLOWED | TVM_PLAN_EVERY_VECTOR, 0, 0,
       TVM_SOLVER_DENSE, TVM_SPARSE_NO_PIECES},
      {500, 15.0, 0, TVM_SOLVER_AUTO, TVM_PLAN_EVERY_VECTOR, 0, 0, TVM_SOLVER_DENSE,
       TVM_SPARSE_NO_EVERY_VECTOR},
      {500, 15.0, 5, TVM_SOLVER_AUTO, TVM_PLAN_EVERY_VECTOR, 0, 0, TVM_SOLVER_SPARSE,
       TVM_SPARSE_FITS_REQUEST},
      {500, 15.0, 0, TVM_SOLVER_SPARSE, TVM_PLAN_DENSE_DRIVER, 0, 0, TVM_SOLVER_SPARSE,
       TVM_SPARSE_NO_DENSE_DRIVER},
      {500, 15.0, 0, TVM_SOLVER_DENSE, 0, 0, 0, TVM_SOLVER_DENSE, TVM_SPARSE_FITS_REQUEST},
  };
  for (const auto &c : cases) {
    tvm_enm_plan plan{};
    plan.model = TVM_ENM_ANM;
    plan.nodes = c.nodes;
    plan.cutoff = c.cutoff;
    plan.n_modes = c.n_modes;
    plan.solver = c.solver;
    plan.options = c.options;
    plan.sparse_from = c.sparse_from;
    Context context;
    context.c.memory_limit = c.memory_limit;  // 0: no limit
    ASSERT_EQ(tvm_enm_choose_solver(&plan, &context), TVM_OK) << context.c.status.message;
    EXPECT_EQ(plan.chosen, c.chosen) << c.nodes << " " << c.options;
    EXPECT_EQ(plan.sparse_refusal, c.refusal) << c.nodes << " " << c.options;
    EXPECT_EQ(plan.dense_fits, c.memory_limit == 0 || plan.dense_bytes <= c.memory_limit);
  }
  tvm_enm_plan bad{};
  bad.model = TVM_ENM_ANM;
  bad.nodes = 10;
  bad.cutoff = 0.0;
  Context context;
  EXPECT_EQ(tvm_enm_choose_solver(&bad, &context), TVM_BAD_ARGUMENT);
}

}  // namespace
