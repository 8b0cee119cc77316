// Fuzz harness of the column coupling: computeORMI, computeSUMI, computeESMI,
// computeDEMI.
//
// The first byte picks the routine; the rest decode into the sizes, the
// alphabet, the number of excluded codes, the log flag and the codes. Valid
// calls must equal the literal references bit for bit. With ncol >= 1, q < 1,
// N < 0, g outside [0, q] or a code outside [0, q) must fill all
// ncol x ncol scores with NaN; with ncol <= 0 scores stay untouched and the
// symbol matrix is not read. The symbol matrix is allocated with exactly
// N x ncol codes, so a read past it is an ASan report.
#include "fuzz_input.hpp"

#include "reference/coupling.hpp"
#include "tolvanex.h"

#include <cstdint>
#include <string>

namespace tolvanex::fuzz {
namespace {

enum class Routine { ormi, sumi, esmi, demi };

constexpr const char *kNames[] = {"computeORMI", "computeSUMI", "computeESMI", "computeDEMI"};

void call_library(Routine r, const std::int32_t *symbols, const std::int32_t *ncol,
                  const std::int32_t *nrow, double *scores, const std::int32_t *g,
                  const std::int32_t *q, const std::int32_t *logflag) {
  switch (r) {
    case Routine::ormi: ::computeORMI(symbols, ncol, nrow, scores, q, logflag); break;
    case Routine::sumi: ::computeSUMI(symbols, ncol, nrow, scores, g, q, logflag); break;
    case Routine::esmi: ::computeESMI(symbols, ncol, nrow, scores, g, q, logflag); break;
    case Routine::demi: ::computeDEMI(symbols, ncol, nrow, scores, g, q, logflag); break;
  }
}

void call_reference(Routine r, const std::int32_t *symbols, const std::int32_t *ncol,
                    const std::int32_t *nrow, double *scores, const std::int32_t *g,
                    const std::int32_t *q, const std::int32_t *logflag) {
  switch (r) {
    case Routine::ormi: reference::computeORMI(symbols, ncol, nrow, scores, q, logflag); break;
    case Routine::sumi: reference::computeSUMI(symbols, ncol, nrow, scores, g, q, logflag); break;
    case Routine::esmi: reference::computeESMI(symbols, ncol, nrow, scores, g, q, logflag); break;
    case Routine::demi: reference::computeDEMI(symbols, ncol, nrow, scores, g, q, logflag); break;
  }
}

void fuzz_coupling(Routine routine, Input &in) {
  const char *name = kNames[static_cast<int>(routine)];
  // Mostly small calls; now and then one with enough columns to fill
  // several groups of pairs scored together, and more rows.
  const bool large = in.chance(16);
  const std::int32_t ncol = large ? in.in_range(8, 20) : in.in_range(-2, 7);
  const std::int32_t N = large ? in.in_range(0, 160) : in.in_range(-2, 48);
  // q up to 34 covers both sides of DEMI's bound of 21 ordinary codes and
  // the remainders of lane-wise kernels.
  const std::int32_t q = in.in_range(-1, 34);
  const std::int32_t g = in.in_range(-1, (q > 0 ? q : 0) + 1);
  constexpr std::int32_t kLogFlags[] = {0, 1, 2, -1, 0, 1};
  const std::int32_t logflag = in.pick(kLogFlags);
  const bool bad_codes = in.chance(24);
  // Codes from a small part of the alphabet make repeated values, constant
  // columns and columns of excluded codes likely.
  const std::int32_t spread = in.byte() % 4;

  const std::int64_t codes = (N > 0 ? std::int64_t{N} : 0) * (ncol > 0 ? ncol : 0);
  Array<std::int32_t> symbols(codes);
  bool codes_in_range = true, excluded_present = false;
  for (std::size_t e = 0; e < symbols.size(); ++e) {
    std::int32_t code = 0;
    if (bad_codes && in.chance(16)) {
      const std::int32_t outside[] = {-1, q, q + 1, INT32_MIN, INT32_MAX, -q};
      code = in.pick(outside);
    } else if (q >= 1) {
      const std::uint8_t b = in.byte();
      switch (spread) {
        case 0: code = b % q; break;
        case 1: code = (b % 3) % q; break;                  // the first codes only
        case 2: code = q - 1 - (b % 3) % q; break;          // the last (excluded) codes
        default: code = (b & 1) ? q - 1 : (b >> 1) % q; break;
      }
    }
    symbols[e] = code;
    codes_in_range &= code >= 0 && code < q;
    excluded_present |= g >= 1 && code >= q - g && code < q;
  }
  // computeORMI adds to the caller's scores; the others assign every one.
  Array<double> before = reals<double>(in, ncol > 0 ? std::int64_t{ncol} * ncol : 0);
  if (routine == Routine::ormi && in.chance(192))
    for (std::size_t e = 0; e < before.size(); ++e) before[e] = 0.0;

  const bool has_g = routine != Routine::ormi;
  const bool limits[] = {q < 1, N < 0, has_g && g < 0, has_g && g > q, !codes_in_range};
  constexpr const char *kLimitNames[] = {"q < 1", "N < 0", "g < 0", "g > q",
                                         "code outside [0, q)"};
  int broken = 0;
  for (bool b : limits) broken += b ? 1 : 0;
  const std::string prefix = std::string(name) + ": ";
  if (ncol <= 0) {
    tally((prefix + "ncol <= 0").c_str());
  } else if (broken == 1) {
    for (int k = 0; k < 5; ++k)
      if (limits[k]) tally((prefix + kLimitNames[k] + " alone").c_str());
  } else if (broken == 0) {
    tally((prefix + (logflag == 1 ? "valid, log" : "valid")).c_str());
    if (has_g && excluded_present) {
      tally((prefix + "valid, excluded codes present").c_str());
      // computeDEMI forms its tallies only with at most 21 ordinary codes.
      if (routine == Routine::demi)
        tally(q - g <= 21 ? "computeDEMI: valid, excluded codes, at most 21 ordinary"
                          : "computeDEMI: valid, excluded codes, 22 or more ordinary");
    }
  }

  Array<double> actual(before);
  call_library(routine, symbols.get(), &ncol, &N, actual.get(), &g, &q, &logflag);
  if (ncol <= 0) return expect_same(name, before, actual);  // empty, but read nothing
  if (broken > 0) return expect_all_nan(name, actual);
  Array<double> expected(before);
  call_reference(routine, symbols.get(), &ncol, &N, expected.get(), &g, &q, &logflag);
  expect_same(name, expected, actual);
}

}  // namespace

const std::vector<const char *> &required_cases() {
  static const std::vector<const char *> cases = {
      "kernel path: baseline", "kernel path: selected by the CPU",
      "computeORMI: ncol <= 0", "computeORMI: valid", "computeORMI: valid, log",
      "computeORMI: q < 1 alone", "computeORMI: N < 0 alone",
      "computeORMI: code outside [0, q) alone",
      "computeSUMI: ncol <= 0", "computeSUMI: valid", "computeSUMI: valid, log",
      "computeSUMI: valid, excluded codes present",
      "computeSUMI: q < 1 alone", "computeSUMI: N < 0 alone", "computeSUMI: g < 0 alone",
      "computeSUMI: g > q alone", "computeSUMI: code outside [0, q) alone",
      "computeESMI: ncol <= 0", "computeESMI: valid", "computeESMI: valid, log",
      "computeESMI: valid, excluded codes present",
      "computeESMI: q < 1 alone", "computeESMI: N < 0 alone", "computeESMI: g < 0 alone",
      "computeESMI: g > q alone", "computeESMI: code outside [0, q) alone",
      "computeDEMI: ncol <= 0", "computeDEMI: valid", "computeDEMI: valid, log",
      "computeDEMI: valid, excluded codes present",
      "computeDEMI: q < 1 alone", "computeDEMI: N < 0 alone", "computeDEMI: g < 0 alone",
      "computeDEMI: g > q alone", "computeDEMI: code outside [0, q) alone",
      "computeDEMI: valid, excluded codes, at most 21 ordinary",
      "computeDEMI: valid, excluded codes, 22 or more ordinary",
  };
  return cases;
}

}  // namespace tolvanex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  tolvanex::fuzz::Input in(data, size);
  const std::uint8_t selector = in.byte();
  tolvanex::fuzz::choose_kernel_path(selector);
  const auto routine = static_cast<tolvanex::fuzz::Routine>(selector % 4);
  tolvanex::fuzz::fuzz_coupling(routine, in);
  return 0;
}
