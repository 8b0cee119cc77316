// The sparse Hessian (ANM) or Kirchhoff matrix (GNM), upper triangle by
// column in full coordinates, and its grounded copy H_FF for CHOLMOD.
#include "enm.hpp"

namespace tolvanex::models::sparse {

// H's upper triangle by column. ANM column 3j+b: rows 3i+a of the partners
// i < j in ascending order, then the diagonal block's rows 3j..3j+b.
// Off-diagonal ((-k*d_a)*d_b)/s with d = x_i - x_j (i < j); diagonal (a <=
// b) the sum of ((k*d_a)*d_b)/s over the partners in ascending order: the
// roundings of buildHess on the upper triangle.
void Network::assemble(const double *xyz) {
  hp_.assign(static_cast<size_t>(dim_ + 1), 0);
  int64_t count = 0;
  for (int64_t j = 0; j < n_; ++j) {
    int64_t lower = 0;
    for (int64_t e = adj_.start[j]; e < adj_.start[j + 1] && adj_.partner[e] < j; ++e) ++lower;
    for (int b = 0; b < d_; ++b) {
      count += lower * d_ + (b + 1);
      hp_[d_ * j + b + 1] = count;
    }
  }
  hi_.resize(static_cast<size_t>(count));
  hx_.resize(static_cast<size_t>(count));
  for (int64_t j = 0; j < n_; ++j) {
    if (model_ == TVM_ENM_GNM) {
      int64_t at = hp_[j];
      double diagonal = 0;
      for (int64_t e = adj_.start[j]; e < adj_.start[j + 1]; ++e) {
        const int64_t i = adj_.partner[e];
        const double k = adj_.spring[e];
        diagonal += k;
        if (i < j) {
          hi_[at] = i;
          hx_[at++] = -k;
        }
      }
      hi_[at] = j;
      hx_[at] = diagonal;
      continue;
    }
    double diagonal[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    int64_t at[3] = {hp_[3 * j], hp_[3 * j + 1], hp_[3 * j + 2]};
    for (int64_t e = adj_.start[j]; e < adj_.start[j + 1]; ++e) {
      const int64_t i = adj_.partner[e];
      const double k = adj_.spring[e];
      double d[3];
      const double s = i < j ? squared_distance(xyz, i, j, d) : squared_distance(xyz, j, i, d);
      for (int b = 0; b < 3; ++b)
        for (int a = 0; a <= b; ++a) diagonal[a + 3 * b] += ((k * d[a]) * d[b]) / s;
      if (i < j)
        for (int b = 0; b < 3; ++b)
          for (int a = 0; a < 3; ++a) {
            hi_[at[b]] = 3 * i + a;
            hx_[at[b]++] = ((-k * d[a]) * d[b]) / s;
          }
    }
    for (int b = 0; b < 3; ++b)
      for (int a = 0; a <= b; ++a) {
        hi_[at[b]] = 3 * j + a;
        hx_[at[b]++] = diagonal[a + 3 * b];
      }
  }
}

// H_FF as a CHOLMOD upper-triangular matrix (rows ascending). Pattern only
// when the values are not needed (the analysis).
SparseHolder Network::grounded_matrix(bool with_values) {
  int64_t nz = 0;
  for (int64_t q = 0; q < dim_; ++q) {
    if (free_index_[q] < 0) continue;
    for (int64_t e = hp_[q]; e < hp_[q + 1]; ++e)
      if (free_index_[hi_[e]] >= 0) ++nz;
  }
  SparseHolder a(cholmod_l_allocate_sparse(static_cast<size_t>(nfree_), static_cast<size_t>(nfree_),
                                           static_cast<size_t>(nz), 1, 1, 1,
                                           with_values ? CHOLMOD_REAL : CHOLMOD_PATTERN,
                                           common_.get()),
                 &common_);
  common_.check("allocating the grounded matrix");
  if (!a) throw Error(TVM_OUT_OF_MEMORY, "out of memory (the grounded matrix)");
  auto *ap = static_cast<int64_t *>(a->p);
  auto *ai = static_cast<int64_t *>(a->i);
  auto *ax = static_cast<double *>(a->x);
  int64_t at = 0;
  ap[0] = 0;
  for (int64_t q = 0; q < dim_; ++q) {
    const int64_t fq = free_index_[q];
    if (fq < 0) continue;
    for (int64_t e = hp_[q]; e < hp_[q + 1]; ++e) {
      const int64_t fr = free_index_[hi_[e]];
      if (fr < 0) continue;
      ai[at] = fr;
      if (with_values) ax[at] = hx_[e];
      ++at;
    }
    ap[fq + 1] = at;
  }
  return a;
}

}  // namespace tolvanex::models::sparse
