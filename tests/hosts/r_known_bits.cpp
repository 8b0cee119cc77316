// Writes the table of known bits that the R package's tests compare against:
// fixed small inputs of every routine and the results of its literal version
// (tests/reference/), doubles as the hex of their 64-bit patterns. The R
// package carries no literal versions of its own, so this table is how it is
// held to the same bits as the library.
//
//   r_known_bits FILE            write the table
//   r_known_bits --check FILE    exit 1 unless FILE is what would be written
//
// Arrays are in the routines' own terms: column-major, 0-based indices (the
// R tests convert to R's 1-based arguments); every NaN is written as
// 7ff8000000000000. One line per array:
//   <case> <name> i|d <length> <values...>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "reference/assembly.hpp"
#include "reference/coupling.hpp"
#include "reference/network.hpp"

namespace {

using std::int32_t;
using Ints = std::vector<int32_t>;
using Reals = std::vector<double>;

// splitmix64: a fixed stream, so the table only changes when the routines'
// literal versions do.
class Stream {
 public:
  explicit Stream(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform in [low, high), from the top 53 bits.
  double uniform(double low, double high) {
    return low + (high - low) * (static_cast<double>(next() >> 11) * 0x1.0p-53);
  }
  int32_t below(int32_t n) { return static_cast<int32_t>(next() % static_cast<std::uint64_t>(n)); }

 private:
  std::uint64_t state_;
};

Reals uniforms(Stream &s, std::size_t count, double low, double high) {
  Reals v(count);
  for (auto &x : v) x = s.uniform(low, high);
  return v;
}

class Table {
 public:
  void ints(const std::string &item, const std::string &name, const Ints &v) {
    out_ << item << ' ' << name << " i " << v.size();
    for (int32_t x : v) out_ << ' ' << x;
    out_ << '\n';
  }
  void reals(const std::string &item, const std::string &name, const Reals &v) {
    out_ << item << ' ' << name << " d " << v.size();
    char hex[20];
    for (double x : v) {
      // Any NaN is the same result (its sign and payload depend on where
      // the compiler folded 0/0): written as the one quiet NaN.
      if (std::isnan(x)) x = std::numeric_limits<double>::quiet_NaN();
      std::snprintf(hex, sizeof hex, "%016llx",
                    static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(x)));
      out_ << ' ' << hex;
    }
    out_ << '\n';
  }
  void comment(const std::string &text) { out_ << "# " << text << '\n'; }
  std::string text() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

// Symbols N x ncol in [0, q): mostly random, one column of the excluded code
// only, one constant column, so the guarded pairs are covered.
Ints symbol_matrix(Stream &s, int32_t rows, int32_t cols, int32_t q) {
  Ints v(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
  for (int32_t c = 0; c < cols; ++c)
    for (int32_t r = 0; r < rows; ++r) {
      int32_t code = s.below(q);
      if (c == 1) code = q - 1;
      if (c == 2) code = 0;
      v[static_cast<std::size_t>(r + c * rows)] = code;
    }
  return v;
}

void coupling(Table &t, const std::string &item, Stream &s, int32_t rows, int32_t cols,
              int32_t q, int32_t g) {
  const Ints symbols = symbol_matrix(s, rows, cols, q);
  t.ints(item, "symbols", symbols);
  t.ints(item, "shape", {rows, cols, q, g});
  const std::size_t cells = static_cast<std::size_t>(cols) * static_cast<std::size_t>(cols);
  for (int32_t logflag : {0, 1}) {
    const std::string suffix = logflag ? "_log" : "";
    Reals scores(cells, 0.0);
    tolvanex::reference::computeORMI(symbols.data(), &cols, &rows, scores.data(), &q, &logflag);
    t.reals(item, "ormi" + suffix, scores);
    scores.assign(cells, 0.0);
    tolvanex::reference::computeSUMI(symbols.data(), &cols, &rows, scores.data(), &g, &q, &logflag);
    t.reals(item, "sumi" + suffix, scores);
    scores.assign(cells, 0.0);
    tolvanex::reference::computeESMI(symbols.data(), &cols, &rows, scores.data(), &g, &q, &logflag);
    t.reals(item, "esmi" + suffix, scores);
    scores.assign(cells, 0.0);
    tolvanex::reference::computeDEMI(symbols.data(), &cols, &rows, scores.data(), &g, &q, &logflag);
    t.reals(item, "demi" + suffix, scores);
  }
}

// Nodes in a box of side 12 with a 6.5 cut-off; node 3 repeats node 0 (a
// coincident pair in contact: 0/0 in the Hessian) and node 5 has a NaN x.
void network(Table &t, Stream &s) {
  const int32_t n = 14;
  const std::size_t nn = static_cast<std::size_t>(n) * n;
  Reals coords = uniforms(s, 3 * static_cast<std::size_t>(n), 0.0, 12.0);
  for (int k = 0; k < 3; ++k) coords[3 + static_cast<std::size_t>(k) * n] = coords[static_cast<std::size_t>(k) * n];
  coords[5] = std::numeric_limits<double>::quiet_NaN();
  const double cutoff = 6.5, sq_cutoff = cutoff * cutoff;
  t.reals("network", "coords", coords);
  t.reals("network", "cutoff", {cutoff});

  Ints contacts(nn, 0);
  Reals dx(nn, 0.0), dy(nn, 0.0), dz(nn, 0.0), sq(nn, 0.0);
  tolvanex::reference::contactDist(contacts.data(), dx.data(), dy.data(), dz.data(), sq.data(), &n,
                                   &sq_cutoff, coords.data(), coords.data() + n,
                                   coords.data() + 2 * n);
  t.ints("network", "contacts", contacts);
  t.reals("network", "diff_x", dx);
  t.reals("network", "diff_y", dy);
  t.reals("network", "diff_z", dz);
  t.reals("network", "sq_dist", sq);

  const Reals springs = uniforms(s, nn, 0.5, 2.0);
  t.reals("network", "springs", springs);
  Reals h(9 * nn, 0.0);
  tolvanex::reference::buildHess(&n, contacts.data(), h.data(), springs.data(), dx.data(),
                                 dy.data(), dz.data(), sq.data());
  t.reals("network", "hessian", h);
  const Reals unit(nn, 1.0);
  h.assign(9 * nn, 0.0);
  tolvanex::reference::buildHess(&n, contacts.data(), h.data(), unit.data(), dx.data(), dy.data(),
                                 dz.data(), sq.data());
  t.reals("network", "hessian_unit", h);
}

void pseudo_inverse(Table &t, Stream &s) {
  const int32_t n = 9, skip = 2;
  const std::size_t nn = static_cast<std::size_t>(n) * n;
  const Reals left = uniforms(s, nn, -1.0, 1.0), right = uniforms(s, nn, -1.0, 1.0);
  const Reals values = uniforms(s, static_cast<std::size_t>(n), -0.5, 4.0);
  const Ints modes = {3, 9, 1, 4, 7, 2, 8, 5, 6};  // 1-based, a permutation
  t.reals("invhess", "left", left);
  t.reals("invhess", "right", right);
  t.reals("invhess", "eigenvalues", values);
  t.ints("invhess", "modes", modes);
  t.ints("invhess", "skip", {skip});
  Reals p(nn, 0.0);
  tolvanex::reference::invHess(&n, p.data(), left.data(), modes.data(), values.data(), &skip,
                               left.data());
  t.reals("invhess", "symmetric", p);
  p.assign(nn, 0.0);
  tolvanex::reference::invHess(&n, p.data(), left.data(), modes.data(), values.data(), &skip,
                               right.data());
  t.reals("invhess", "two_sided", p);
}

void bfactors(Table &t, Stream &s) {
  const int32_t n = 7;
  const Reals c = uniforms(s, static_cast<std::size_t>(n) * n, -3.0, 3.0);
  Reals sums(static_cast<std::size_t>(n), 0.0);
  tolvanex::reference::getBfacs(&n, c.data(), sums.data());
  t.reals("getbfacs", "matrix", c);
  t.reals("getbfacs", "sums", sums);
}

// The pair terms of chosen elements: every case of MIJ, a -0.0 value and
// flags 0, 1 and 2 on the super-diagonal.
void pair_terms(Table &t, Stream &s) {
  const int32_t n = 5;
  Reals values = uniforms(s, static_cast<std::size_t>(n) * n, -2.0, 2.0);
  const Reals factors = uniforms(s, static_cast<std::size_t>(n) * n, -2.0, 2.0);
  values[1 + 2 * n] = -0.0;
  const Ints rows = {0, 0, 0, 1, 2, 3, 4, 2, 1, 4};
  const Ints cols = {1, 1, 1, 2, 1, 3, 0, 4, 1, 3};
  const Ints flags = {1, 0, 2, 1, 1, 0, 1, 1, 0, 1};
  const Reals weights = {1.5, 1.5, 1.5, -3.0, 2.0, 1.0, 1.0, 0.25, 1.0, 1.0};
  Reals out;
  for (std::size_t k = 0; k < rows.size(); ++k)
    out.push_back(tolvanex::reference::MIJ(rows[k], cols[k], rows[k] + cols[k] * n, weights[k],
                                           values.data(), factors.data(), flags[k]));
  t.reals("mij", "values", values);
  t.reals("mij", "factors", factors);
  t.ints("mij", "row", rows);
  t.ints("mij", "col", cols);
  t.ints("mij", "flag", flags);
  t.reals("mij", "weight", weights);
  t.reals("mij", "term", out);
}

void coupling_matrix(Table &t, Stream &s) {
  const int32_t n = 6;
  const std::size_t nn = static_cast<std::size_t>(n) * n;
  const Reals values = uniforms(s, nn, -2.0, 2.0), factors = uniforms(s, nn, -2.0, 2.0);
  Ints flags(nn);
  for (auto &f : flags) f = s.below(3);
  const Ints first = {0, 1, 2, 4, 3, 5, 1};
  const Ints second = {0, 2, 1, 0, 3, 4, 2};
  const int32_t count = static_cast<int32_t>(first.size());
  const double weight = 1.3, scale = 0.7;
  Reals out = uniforms(s, nn, -1.0, 1.0);
  t.reals("initm", "values", values);
  t.reals("initm", "factors", factors);
  t.ints("initm", "flags", flags);
  t.ints("initm", "first", first);
  t.ints("initm", "second", second);
  t.reals("initm", "weight_scale", {weight, scale});
  t.reals("initm", "prior", out);
  tolvanex::reference::initM(first.data(), second.data(), &n, &count, flags.data(), values.data(),
                             factors.data(), &weight, &scale, out.data());
  t.reals("initm", "matrix", out);
}

void interaction(Table &t, Stream &s) {
  const int32_t n = 7, rows = 4;
  const std::size_t nn = static_cast<std::size_t>(n) * n;
  const Ints ti = {0, 2, 1, 1, 3, 0, 2};
  const Reals within = uniforms(s, 16, -1.0, 1.0), between = uniforms(s, 20, -1.0, 1.0);
  const Reals prior = uniforms(s, nn, -1.0, 1.0);
  t.ints("buildinteract", "table_index", ti);
  t.reals("buildinteract", "within", within);
  t.reals("buildinteract", "between", between);
  t.reals("buildinteract", "prior", prior);
  // Blocks of 2, 0 and 3 positions (columns 6, 7 kept); then 3, -2, 4: the
  // negative length moves the start back, so columns 2, 3 are assigned afresh.
  const std::vector<std::pair<std::string, Ints>> layouts = {{"blocks_a", {2, 0, 3}},
                                                             {"blocks_b", {3, -2, 4}}};
  for (const auto &[name, lengths] : layouts) {
    Reals out = prior;
    const int32_t count = static_cast<int32_t>(lengths.size());
    tolvanex::reference::buildInteract(ti.data(), &n, within.data(), between.data(), &rows,
                                       lengths.data(), &count, out.data());
    t.ints("buildinteract", name, lengths);
    t.reals("buildinteract", name + "_matrix", out);
  }
}

std::string known_bits() {
  Table t;
  t.comment("Known bits of the literal versions, for the R package's tests.");
  t.comment("Written by tests/hosts/r_known_bits.cpp; regenerate with");
  t.comment("  build/release/tests/hosts/r_known_bits r/tests/testthat/known-bits.txt");
  Stream s(20261222);
  coupling(t, "coupling", s, 40, 9, 6, 1);
  coupling(t, "coupling_q23", s, 30, 5, 23, 1);
  network(t, s);
  pseudo_inverse(t, s);
  bfactors(t, s);
  pair_terms(t, s);
  coupling_matrix(t, s);
  interaction(t, s);
  return t.text();
}

}  // namespace

int main(int argc, char **argv) {
  const bool check = argc == 3 && std::string(argv[1]) == "--check";
  if (argc != 2 && !check) {
    std::cerr << "usage: r_known_bits FILE | r_known_bits --check FILE\n";
    return 2;
  }
  const std::string path = argv[argc - 1];
  const std::string table = known_bits();
  if (check) {
    std::ifstream in(path, std::ios::binary);
    const std::string committed{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (committed == table) return 0;
    std::cerr << path << " is not the table the literal versions give now; regenerate it:\n"
              << "  r_known_bits " << path << "\n";
    return 1;
  }
  std::ofstream out(path, std::ios::binary);
  out << table;
  return out ? 0 : 1;
}
