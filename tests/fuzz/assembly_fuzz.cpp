// Fuzz harness of the coupling-matrix assembly: MIJ, initM, buildInteract.
//
// The first byte picks the routine; the rest decode into its arguments.
// Valid calls must equal the literal references bit for bit; a listed index
// outside 0..n-1 (initM), or a table index outside 0..R-1 or a writing block
// outside positions 0..N (buildInteract), must fill the output with NaN and
// touch nothing outside the arrays. Calls that name nothing to write must
// leave the output untouched, and with no pairs or no blocks read nothing
// but that count (every other argument is then a null pointer).
#include "fuzz_input.hpp"

#include "reference/assembly.hpp"
#include "tolvanex.h"

#include <cstdint>

namespace tolvanex::fuzz {
namespace {

constexpr std::int32_t kFlags[] = {0, 1, 1, 2, -1};

// An index in [0, n) or, when `bad` and with some chance, one just or far
// outside it.
std::int32_t index_or_bad(Input &in, std::int32_t n, bool bad) {
  if (bad && in.chance(40)) {
    const std::int32_t outside[] = {-1, n, n + 1, INT32_MIN, INT32_MAX, -n};
    return in.pick(outside);
  }
  return n >= 1 ? in.in_range(0, n - 1) : 0;
}

// MIJ by value. Where a case does not use a matrix the library is handed a
// null pointer for it: it must not read what does not enter the result.
void fuzz_MIJ(Input &in) {
  const std::int32_t row = in.in_range(-3, 12);
  const std::int32_t col = in.byte() < 128 ? row + in.in_range(-1, 1) : in.in_range(-3, 12);
  const std::int32_t size = in.in_range(1, 16);
  const std::int32_t k = in.in_range(0, size - 1);
  const double weight = in.real();
  const std::int32_t flag = in.pick(kFlags);
  const Array<double> A = reals<double>(in, size);
  const Array<double> B = reals<double>(in, size);

  const double expected = reference::MIJ(row, col, k, weight, A.get(), B.get(), flag);
  const bool ascending = static_cast<std::int64_t>(col) == static_cast<std::int64_t>(row) + 1;
  const bool descending = static_cast<std::int64_t>(row) == static_cast<std::int64_t>(col) + 1;
  tally(ascending ? (flag == 1 ? "MIJ: ascending, flag on" : "MIJ: ascending, flag off")
                  : descending ? "MIJ: descending" : "MIJ: general");
  const double *a = (ascending && flag != 1) || descending ? nullptr : A.get();
  const double *b = ascending || descending ? nullptr : B.get();
  const double actual = ::MIJ(row, col, k, weight, a, b, flag);
  if (!same_bits(expected, actual)) fail("MIJ", "differs from the reference", 0, expected, actual);
}

void fuzz_initM(Input &in) {
  const std::int32_t n = in.chance(32) ? in.in_range(10, 40) : in.in_range(-2, 9);
  const std::int32_t pairs = in.in_range(-2, 12);
  const bool bad = in.chance(32);
  const bool pass_order = pairs > 0 || in.chance(128);
  const std::int64_t cells = n > 0 ? std::int64_t{n} * n : 0;

  Array<std::int32_t> first(pairs), second(pairs);
  for (std::size_t p = 0; p < first.size(); ++p) {
    first[p] = index_or_bad(in, n, bad);
    // Often on or next to the diagonal, the cases with their own rules.
    const bool listed_inside = first[p] >= 0 && first[p] < n;
    second[p] = listed_inside && in.chance(96) ? first[p] + in.in_range(-1, 1)
                                               : index_or_bad(in, n, bad);
    if (!bad && n >= 1) second[p] = second[p] < 0 ? 0 : second[p] >= n ? n - 1 : second[p];
  }
  Array<std::int32_t> F(cells);
  for (std::size_t e = 0; e < F.size(); ++e) F[e] = in.pick(kFlags);
  const Array<double> A = reals<double>(in, cells);
  const Array<double> B = reals<double>(in, cells);
  const double weight = in.real();
  const double scale = in.real();
  const Array<double> before = reals<double>(in, cells);

  bool in_range = true;
  for (std::size_t p = 0; p < first.size(); ++p)
    in_range &= first[p] >= 0 && first[p] < n && second[p] >= 0 && second[p] < n;

  tally(pairs <= 0 ? (pass_order ? "initM: no pairs" : "initM: no pairs, nothing else passed")
        : n < 1    ? "initM: n < 1"
        : in_range ? "initM: valid"
                   : "initM: listed index outside 0..n-1");

  Array<double> actual(before);
  if (pass_order)
    ::initM(first.get(), second.get(), &n, &pairs, F.get(), A.get(), B.get(), &weight, &scale,
            actual.get());
  else  // no pairs: nothing but the pair count may be read
    ::initM(nullptr, nullptr, nullptr, &pairs, nullptr, nullptr, nullptr, nullptr, nullptr,
            nullptr);

  if (pairs <= 0 || n < 1) return expect_same("initM (nothing to write)", before, actual);
  if (!in_range) return expect_all_nan("initM", actual);
  Array<double> expected(before);
  reference::initM(first.get(), second.get(), &n, &pairs, F.get(), A.get(), B.get(), &weight,
                   &scale, expected.get());
  expect_same("initM", expected, actual);
}

void fuzz_buildInteract(Input &in) {
  const std::int32_t N = in.chance(32) ? in.in_range(11, 40) : in.in_range(-2, 10);
  const std::int32_t R = in.in_range(-1, 6);
  const std::int32_t blocks = in.in_range(-2, 5);
  const bool bad = in.chance(32);
  const bool partition = in.chance(160);
  const bool pass_order = blocks > 0 || in.chance(128);
  const std::int64_t cells = N > 0 ? std::int64_t{N} * N : 0;
  const std::int64_t table = R > 0 ? std::int64_t{R} * R : 0;

  Array<std::int32_t> ti(N);
  for (std::size_t r = 0; r < ti.size(); ++r) ti[r] = index_or_bad(in, R, bad);
  Array<std::int32_t> lengths(blocks);
  std::int32_t left = N > 0 ? N : 0;
  for (std::size_t t = 0; t < lengths.size(); ++t) {
    if (partition) {
      // Blocks that stay inside the matrix; empty blocks now and then.
      lengths[t] = in.in_range(0, left);
      left -= lengths[t];
    } else {
      lengths[t] = in.in_range(-4, N + 3);
    }
  }
  const Array<double> W = reals<double>(in, table);
  const Array<double> X = reals<double>(in, table);
  const Array<double> before = reals<double>(in, cells);

  // The block walk of the routine: does any block write, and does every
  // writing block lie within positions 0..N?
  bool writes = false, blocks_inside = true, indices_inside = true;
  std::int64_t start = 0;
  for (std::size_t t = 0; t < lengths.size(); ++t) {
    const std::int64_t end = start + lengths[t];
    if (start < end) {
      writes = true;
      blocks_inside &= start >= 0 && end <= N;
    }
    start = end;
  }
  for (std::size_t r = 0; r < ti.size(); ++r) indices_inside &= ti[r] >= 0 && ti[r] < R;

  tally(blocks <= 0 ? (pass_order ? "buildInteract: no blocks"
                                  : "buildInteract: no blocks, nothing else passed")
        : !writes                         ? "buildInteract: no block writes"
        : blocks_inside && indices_inside ? "buildInteract: valid"
        : indices_inside                  ? "buildInteract: writing block outside 0..N alone"
        : blocks_inside                   ? "buildInteract: table index outside 0..R-1 alone"
                                          : "buildInteract: block and table index outside");

  Array<double> actual(before);
  if (pass_order)
    ::buildInteract(ti.get(), &N, W.get(), X.get(), &R, lengths.get(), &blocks, actual.get());
  else  // no blocks: nothing but the block count may be read
    ::buildInteract(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &blocks, nullptr);

  if (blocks <= 0 || !writes) return expect_same("buildInteract (nothing to write)", before, actual);
  if (!blocks_inside || !indices_inside) return expect_all_nan("buildInteract", actual);
  Array<double> expected(before);
  reference::buildInteract(ti.get(), &N, W.get(), X.get(), &R, lengths.get(), &blocks,
                           expected.get());
  expect_same("buildInteract", expected, actual);
}

}  // namespace

const std::vector<const char *> &required_cases() {
  static const std::vector<const char *> cases = {
      "kernel path: baseline", "kernel path: selected by the CPU",
      "MIJ: ascending, flag on", "MIJ: ascending, flag off", "MIJ: descending", "MIJ: general",
      "initM: no pairs", "initM: no pairs, nothing else passed", "initM: n < 1", "initM: valid",
      "initM: listed index outside 0..n-1", "buildInteract: no blocks",
      "buildInteract: no blocks, nothing else passed", "buildInteract: no block writes",
      "buildInteract: valid", "buildInteract: writing block outside 0..N alone",
      "buildInteract: table index outside 0..R-1 alone"};
  return cases;
}

}  // namespace tolvanex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  tolvanex::fuzz::Input in(data, size);
  const std::uint8_t selector = in.byte();
  tolvanex::fuzz::choose_kernel_path(selector);
  switch ((selector & 0x7f) % 3) {
    case 0: tolvanex::fuzz::fuzz_MIJ(in); break;
    case 1: tolvanex::fuzz::fuzz_initM(in); break;
    default: tolvanex::fuzz::fuzz_buildInteract(in); break;
  }
  return 0;
}
