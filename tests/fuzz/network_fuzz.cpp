// Fuzz harness of the contact network: contactDist, buildHess, invHess,
// getBfacs.
//
// The first byte picks the routine; the rest decode into its arguments,
// with doubles from every corner (NaN, infinities, signed zeros,
// subnormals). Every output starts from decoded content, so elements a
// routine must leave alone are checked too. Valid calls must equal the
// literal references bit for bit; invHess with a negative skip count or a
// used mode number outside 1..n must fill its n x n output with NaN and
// touch nothing outside the arrays.
#include "fuzz_input.hpp"

#include "reference/network.hpp"
#include "tolvanex.h"

#include <cstdint>

namespace tolvanex::fuzz {
namespace {

std::int64_t square(std::int32_t n) { return n > 0 ? std::int64_t{n} * n : 0; }

// Contact-map entries: mostly contacts and zeros, sometimes values that are
// no contact although not zero.
constexpr std::int32_t kMapValues[] = {0, 1, 1, 1, 2, -1, 0, 1};

void fuzz_contactDist(Input &in) {
  const std::int32_t N = in.chance(16) ? in.in_range(13, 70) : in.in_range(-2, 12);
  const std::int64_t cells = square(N);
  const double cutoff = in.real();
  const Array<double> x = reals<double>(in, N), y = reals<double>(in, N), z = reals<double>(in, N);
  Array<std::int32_t> map(cells);
  for (std::size_t e = 0; e < map.size(); ++e) map[e] = in.pick(kMapValues);
  const Array<double> dx = reals<double>(in, cells), dy = reals<double>(in, cells),
                      dz = reals<double>(in, cells), sq = reals<double>(in, cells);

  Array<std::int32_t> map_lib(map), map_ref(map);
  Array<double> dx_lib(dx), dy_lib(dy), dz_lib(dz), sq_lib(sq);
  Array<double> dx_ref(dx), dy_ref(dy), dz_ref(dz), sq_ref(sq);
  tally(N > 1 ? "contactDist" : "contactDist: N <= 1");
  ::contactDist(map_lib.get(), dx_lib.get(), dy_lib.get(), dz_lib.get(), sq_lib.get(), &N,
                &cutoff, x.get(), y.get(), z.get());
  reference::contactDist(map_ref.get(), dx_ref.get(), dy_ref.get(), dz_ref.get(), sq_ref.get(),
                         &N, &cutoff, x.get(), y.get(), z.get());
  expect_same("contactDist contactMap", map_ref, map_lib);
  expect_same("contactDist diffX", dx_ref, dx_lib);
  expect_same("contactDist diffY", dy_ref, dy_lib);
  expect_same("contactDist diffZ", dz_ref, dz_lib);
  expect_same("contactDist sqDist", sq_ref, sq_lib);
}

void fuzz_buildHess(Input &in) {
  const std::int32_t N = in.chance(16) ? in.in_range(10, 24) : in.in_range(-2, 9);
  const std::int64_t cells = square(N);
  // The reference's map holds no contact on its diagonal: a node is never
  // in contact with itself.
  Array<std::int32_t> map(cells);
  for (std::int32_t c = 0; c < N; ++c)
    for (std::int32_t r = 0; r < N; ++r)
      map[r + std::size_t(c) * N] = r == c ? in.pick(kMapValues) & ~1 : in.pick(kMapValues);
  // Spring terms either from fuzzed doubles or, like a real network, from
  // contactDist's outputs (symmetric differences, consistent distances).
  const Array<double> G = reals<double>(in, cells);
  Array<double> dx = reals<double>(in, cells), dy = reals<double>(in, cells),
                dz = reals<double>(in, cells), sq = reals<double>(in, cells);
  if (in.chance(96)) {
    const Array<double> x = reals<double>(in, N), y = reals<double>(in, N),
                        z = reals<double>(in, N);
    Array<std::int32_t> scratch_map(cells);
    const double cutoff = 0.0;
    reference::contactDist(scratch_map.get(), dx.get(), dy.get(), dz.get(), sq.get(), &N, &cutoff,
                           x.get(), y.get(), z.get());
  }
  const Array<double> before = reals<double>(in, N > 0 ? std::int64_t{9} * N * N : 0);

  // The library passes over a 1 on the diagonal of the map: it gives what
  // the map without it gives.
  Array<std::int32_t> lib_map(map);
  if (in.chance(64))
    for (std::int32_t p = 0; p < N; ++p)
      if (in.chance(128)) {
        lib_map[p + std::size_t(p) * N] = 1;
        tally("buildHess: 1 on the diagonal");
      }
  tally(N > 0 ? "buildHess" : "buildHess: N <= 0");

  Array<double> actual(before), expected(before);
  ::buildHess(&N, lib_map.get(), actual.get(), G.get(), dx.get(), dy.get(), dz.get(), sq.get());
  reference::buildHess(&N, map.get(), expected.get(), G.get(), dx.get(), dy.get(), dz.get(),
                       sq.get());
  expect_same("buildHess", expected, actual);
}

void fuzz_invHess(Input &in) {
  // Now and then an order that spans several tiles of the blocked kernel.
  const std::int32_t n = in.chance(16) ? in.in_range(10, 72) : in.in_range(-2, 9);
  const std::int32_t s = in.chance(192) ? in.in_range(-3, n < 4 ? n + 2 : 4)
                                        : in.in_range(-3, n + 2);
  const bool bad = in.chance(40);
  const std::int64_t cells = square(n);
  Array<std::int32_t> modes(n);
  for (std::size_t m = 0; m < modes.size(); ++m) {
    if (bad && in.chance(40)) {
      const std::int32_t outside[] = {0, -1, n + 1, n + 2, INT32_MIN, INT32_MAX};
      modes[m] = in.pick(outside);
    } else {
      modes[m] = in.in_range(1, n);
    }
  }
  const Array<double> eigenvalues = reals<double>(in, n);
  const Array<double> left = reals<double>(in, cells);
  const Array<double> right_own = reals<double>(in, cells);
  // Both eigenvector arguments the same matrix, as for a symmetric Hessian.
  const Array<double> &right = in.chance(128) ? left : right_own;
  const Array<double> before = reals<double>(in, cells);

  bool used_in_range = true;
  for (std::int32_t m = s < 0 ? 0 : s; m < n; ++m)
    used_in_range &= modes[m] >= 1 && modes[m] <= n;

  if (n <= 0 || s >= n)
    tally("invHess: nothing to add");
  else if (s < 0)
    tally(used_in_range ? "invHess: skip count < 0 alone" : "invHess: skip count < 0");
  else
    tally(used_in_range ? "invHess: valid" : "invHess: mode number outside 1..n");

  Array<double> actual(before);
  ::invHess(&n, actual.get(), left.get(), modes.get(), eigenvalues.get(), &s, right.get());
  if (n <= 0 || s >= n) return expect_same("invHess (nothing to add)", before, actual);
  if (s < 0 || !used_in_range) return expect_all_nan("invHess", actual);
  Array<double> expected(before);
  reference::invHess(&n, expected.get(), left.get(), modes.get(), eigenvalues.get(), &s,
                     right.get());
  expect_same("invHess", expected, actual);
}

void fuzz_getBfacs(Input &in) {
  const std::int32_t N = in.chance(16) ? in.in_range(13, 72) : in.in_range(-2, 12);
  const Array<double> C = reals<double>(in, square(N));
  const Array<double> before = reals<double>(in, N);
  tally(N > 0 ? "getBfacs" : "getBfacs: N <= 0");
  Array<double> actual(before), expected(before);
  ::getBfacs(&N, C.get(), actual.get());
  reference::getBfacs(&N, C.get(), expected.get());
  expect_same("getBfacs", expected, actual);
}

}  // namespace

const std::vector<const char *> &required_cases() {
  static const std::vector<const char *> cases = {
      "kernel path: baseline", "kernel path: selected by the CPU",
      "contactDist", "contactDist: N <= 1", "buildHess", "buildHess: N <= 0",
      "buildHess: 1 on the diagonal", "invHess: valid", "invHess: nothing to add",
      "invHess: skip count < 0 alone", "invHess: mode number outside 1..n", "getBfacs",
      "getBfacs: N <= 0"};
  return cases;
}

}  // namespace tolvanex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  tolvanex::fuzz::Input in(data, size);
  const std::uint8_t selector = in.byte();
  tolvanex::fuzz::choose_kernel_path(selector);
  switch ((selector & 0x7f) % 4) {
    case 0: tolvanex::fuzz::fuzz_contactDist(in); break;
    case 1: tolvanex::fuzz::fuzz_buildHess(in); break;
    case 2: tolvanex::fuzz::fuzz_invHess(in); break;
    default: tolvanex::fuzz::fuzz_getBfacs(in); break;
  }
  return 0;
}
