// The hot loop of the pseudo-likelihood: one column's conditional over every
// sequence. Written once over the vector trait (sweep_kernel.hpp) and
// compiled twice (kernel_baseline.cpp, kernel_avx2.cpp with -mavx2 and no
// -mfma); the fit takes the path of its run context (Run::isa()). Both
// paths do the same additions and multiplications in the same order, lanes
// running across the q states (independent sums), so the choice between
// them changes only the speed.
#pragma once

#include <cstdint>

namespace tolvanex::models::plm {

// One column i's conditional -log P(x_i | x_\i) over the sequences.
//   W:   ncol blocks of q rows of qp doubles, row b of block j holding
//        J_ij(., b) (zeros in block i and in the padding a >= q);
//   idx: row-major nrow x ncol, idx[n * ncol + j] = (j q + x_j^n) qp, the
//        row of W (and of G) sequence n reads (adds to) for column j;
//   xi:  x_i^n per sequence; w: the weights; h: h_i(.), q doubles.
// The rows are the sequences of non-zero weight (the caller leaves the
// others out). For each sequence: z(a) = h_i(a) + sum_j J_ij(a, x_j^n) in
// column order j = 0, 1, ...; m = max_a z(a); s = sum_a exp(z(a) - m) in
// state order; f += w_n ((m + log s) - z(x_i^n)) in sequence order;
// p(a) = (w_n exp(z(a) - m)) / s, then p(x_i) -= w_n; gh(a) += p(a) and
// G row (j, x_j^n) += p for every j (block i too: the caller ignores it).
// Returns f; gh (qp doubles) and G are added to.
// Z, P: scratch of kSequences qp doubles each.
// The largest alphabet the fit takes, and the padded width of its rows.
constexpr int kMaxStates = 64;
constexpr int kMaxWidth = 64;
// The cache tiles of the sweep: sequences per chunk, columns per block.
constexpr int64_t kSequences = 128;
constexpr int64_t kColumns = 16;

struct Sweep {
  int64_t nrow, ncol;
  int q, qp;
  const int32_t *idx, *xi;
  const double *w, *h, *W;
  double *G, *gh;
  double *Z, *P;  // scratch: kSequences rows of qp doubles each
};

double sweep_baseline(const Sweep &s) noexcept;
// Compiled only when TOLVANEX_HAVE_AVX2 is defined.
double sweep_avx2(const Sweep &s) noexcept;

}  // namespace tolvanex::models::plm
