// End to end on a real structure, ubiquitin (data/1ubq.pdb): C-alpha
// coordinates -> contactDist (15 A cut-off) -> buildHess (unit springs) ->
// eigen-decomposition (LAPACKE dsyevd) -> invHess skipping the six zero
// modes. The chain agrees with the literal versions to the bit, the
// pseudo-inverse inverts the Hessian on its non-zero modes, and the
// predicted mean-square fluctuations follow the experimental B-factors.
#include "bits.hpp"
#include "reference/network.hpp"
#include "tolvanex.h"

#include <gtest/gtest.h>
#include <lapacke.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

namespace tolvanex::test {
namespace {

// Runs the elastic network chain on one protein, from C-alpha coordinates to predicted
// fluctuations, and checks it numerically and against experiment. The distances and the Hessian
// are built once by the library and once by the reference; the library's Hessian is then
// decomposed, and both invHess versions get those same eigenvectors. The steps must run in this
// order, as each reads what the one before it wrote.
struct Calphas {
  std::vector<double> x, y, z, bfactor;
};

// PDB fixed columns: record name 1-6, atom name 13-16, alternate location
// 17, x 31-38, y 39-46, z 47-54, B-factor 61-66. First model, first
// alternate location.
Calphas read_calphas(const std::string &path) {
  Calphas ca;
  // A file that cannot be opened yields no lines and so an empty result, which the caller's size
  // check catches.
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 6, "ENDMDL") == 0) break;
    // The length check must come first: the fixed offsets below reach column 66, and substr throws
    // when it starts past the end.
    if (line.size() < 66 || line.compare(0, 6, "ATOM  ") != 0) continue;
    // Offsets count from 0, so 12 is column 13. The leading blank in the name tells a C-alpha from
    // a calcium atom, written "CA  ".
    if (line.compare(12, 4, " CA ") != 0 || (line[16] != ' ' && line[16] != 'A')) continue;
    ca.x.push_back(std::stod(line.substr(30, 8)));
    ca.y.push_back(std::stod(line.substr(38, 8)));
    ca.z.push_back(std::stod(line.substr(46, 8)));
    ca.bfactor.push_back(std::stod(line.substr(60, 6)));
  }
  return ca;
}

// Needs b at least as long as a. A constant input gives 0/0, a NaN, which fails a greater-than
// check.
double pearson(const std::vector<double> &a, const std::vector<double> &b) {
  const double n = static_cast<double>(a.size());
  const double ma = std::accumulate(a.begin(), a.end(), 0.0) / n;
  const double mb = std::accumulate(b.begin(), b.end(), 0.0) / n;
  double sab = 0, saa = 0, sbb = 0;
  for (std::size_t k = 0; k < a.size(); ++k) {
    sab += (a[k] - ma) * (b[k] - mb);
    saa += (a[k] - ma) * (a[k] - ma);
    sbb += (b[k] - mb) * (b[k] - mb);
  }
  return sab / std::sqrt(saa * sbb);
}

struct Network {
  std::vector<std::int32_t> map;
  std::vector<double> dx, dy, dz, s, hessian;
};

Network build_network(bool literal, const Calphas &ca) {
  const std::int32_t n = static_cast<std::int32_t>(ca.x.size());
  const std::size_t nn = static_cast<std::size_t>(n) * n;
  // The map must start at zero because contactDist keeps the entries of pairs out of contact. The
  // Hessian has 3n rows and columns, hence 9 * nn elements.
  Network net{std::vector<std::int32_t>(nn, 0), std::vector<double>(nn, 0.0),
              std::vector<double>(nn, 0.0),     std::vector<double>(nn, 0.0),
              std::vector<double>(nn, 0.0),     std::vector<double>(9 * nn, 0.0)};
  // The square of 15, since contactDist compares squared distances.
  const double cutoff = 225.0;
  const std::vector<double> springs(nn, 1.0);
  auto *distances = literal ? &reference::contactDist : &::contactDist;
  auto *hessian = literal ? &reference::buildHess : &::buildHess;
  distances(net.map.data(), net.dx.data(), net.dy.data(), net.dz.data(), net.s.data(), &n,
            &cutoff, ca.x.data(), ca.y.data(), ca.z.data());
  hessian(&n, net.map.data(), net.hessian.data(), springs.data(), net.dx.data(), net.dy.data(),
          net.dz.data(), net.s.data());
  return net;
}

TEST(Structure, UbiquitinFluctuationsFollowBFactors) {
  const Calphas ca = read_calphas(TOLVANEX_DATA_DIR "/1ubq.pdb");
  // Fatal, because the sizes below are fixed for 76 nodes.
  ASSERT_EQ(ca.x.size(), 76u);
  const std::int32_t nodes = 76, order = 3 * nodes, skip = 6;
  const std::size_t nn = static_cast<std::size_t>(order) * order;

  const Network net = build_network(false, ca);
  const Network literal = build_network(true, ca);
  EXPECT_TRUE(SameInts(literal.map, net.map));
  EXPECT_TRUE(SameBits(literal.hessian, net.hessian));

  // dsyevd overwrites its matrix with the eigenvectors, so it works on a copy; the Hessian itself
  // is needed again for H * P.
  std::vector<double> vectors = net.hessian, lambda(order);
  ASSERT_EQ(LAPACKE_dsyevd(LAPACK_COL_MAJOR, 'V', 'U', order, vectors.data(), order,
                           lambda.data()),
            0);
  // Eigenvalues come in ascending order, so the three translations and three rotations of the
  // rigid body are the first six, the ones that skip leaves out.
  for (int m = 0; m < 6; ++m) EXPECT_LT(std::fabs(lambda[m]), 1e-8) << "zero mode " << m;
  EXPECT_GT(lambda[6], 1e-3);

  std::vector<std::int32_t> modes(order);
  // Mode numbers are 1-based and here in plain order.
  std::iota(modes.begin(), modes.end(), 1);
  // invHess adds to what P holds, so both start at zero.
  std::vector<double> pinv(nn, 0.0), pinv_literal(nn, 0.0);
  ::invHess(&order, pinv.data(), vectors.data(), modes.data(), lambda.data(), &skip,
            vectors.data());
  reference::invHess(&order, pinv_literal.data(), vectors.data(), modes.data(), lambda.data(),
                     &skip, vectors.data());
  EXPECT_TRUE(SameBits(pinv_literal, pinv));

  // H * P is the projector onto the non-zero modes: I - sum of v v^T over
  // the six zero modes.
  double worst = 0.0;
  // Matrices are column-major: element (i, k) is at i + k * order.
  for (std::int32_t j = 0; j < order; ++j)
    for (std::int32_t i = 0; i < order; ++i) {
      double hp = 0.0;
      for (std::int32_t k = 0; k < order; ++k)
        hp += net.hessian[i + k * order] * pinv[k + j * order];
      double projector = i == j ? 1.0 : 0.0;
      for (std::int32_t m = 0; m < skip; ++m)
        projector -= vectors[i + m * order] * vectors[j + m * order];
      worst = std::fmax(worst, std::fabs(hp - projector));
    }
  EXPECT_LT(worst, 1e-8);

  std::vector<double> fluctuation(nodes);
  // Sums the x, y and z diagonal elements of each node: node 1 takes diagonals 3, 4 and 5, the
  // first at index 3 + 3 * 228 = 687.
  for (std::int32_t p = 0; p < nodes; ++p)
    for (std::int32_t a = 0; a < 3; ++a)
      fluctuation[p] += pinv[(3 * p + a) + (3 * p + a) * static_cast<std::size_t>(order)];
  // Correlation ignores scale, so unit springs are enough and no conversion to B-factor units is
  // needed.
  const double r = pearson(fluctuation, ca.bfactor);
  // Each contact is marked in both triangles, hence the division by 2.
  std::printf("1UBQ: %zu contacts, Pearson r(fluctuations, B-factors) = %.4f\n",
              static_cast<std::size_t>(std::count(net.map.begin(), net.map.end(), 1)) / 2, r);
  RecordProperty("pearson_r", std::to_string(r));
  EXPECT_GT(r, 0.4);
}

}  // namespace
}  // namespace tolvanex::test
