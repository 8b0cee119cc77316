// The dense path's own sums: the GNM's Kirchhoff matrix and the diagonal of
// the pseudo-inverse from the eigenpairs, each element in the order the
// routines' invHess gives it, so the fluctuations are what the library's
// full pseudo-inverse holds at those elements without forming it.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/context.hpp"
#include "common/threads.hpp"
#include "tolvanex_models.h"

namespace tolvanex::models::enm {
namespace {

// Rows per chunk of the diagonal: a chunk's rows are independent, so the
// split only spreads the work.
constexpr int64_t diagonal_rows = 256;

// Only null pointers and n are tested here; that each array really holds n * n elements is the
// caller's duty.
void check_kirchhoff(int64_t n, const int32_t *contacts, const double *springs,
                     const double *out) {
  if (n < 1) throw Error(TVM_BAD_ARGUMENT, "n: at least 1 node is expected");
  if (contacts == nullptr || springs == nullptr || out == nullptr)
    throw Error(TVM_BAD_ARGUMENT, "contacts, springs, kirchhoff: three n x n arrays are "
                                  "expected");
}

// Pointers are required only where they would be read or written: out may be null with 0 rows,
// vectors and eigenvalues with a count of 0. A null columns is valid and pairs eigenvalue m with
// column m.
void check_diagonal(int64_t rows, int64_t stored, const double *vectors, int64_t count,
                    const int64_t *columns, const double *eigenvalues, const double *out) {
  if (rows < 0 || stored < 0 || count < 0)
    throw Error(TVM_BAD_ARGUMENT, "rows, columns, count: at least 0 is expected");
  if ((rows > 0 && out == nullptr) || (count > 0 && (eigenvalues == nullptr ||
                                                      (rows > 0 && vectors == nullptr))))
    throw Error(TVM_BAD_ARGUMENT, "vectors, eigenvalues, out: the arrays are expected");
  // The null columns case is checked too, so more eigenvalues than stored columns is refused: with
  // 10 stored and a count of 12, position 10 names column 10, outside 0..9.
  for (int64_t m = 0; m < count; ++m) {
    const int64_t c = columns == nullptr ? m : columns[m];
    if (c < 0 || c >= stored)
      throw Error(TVM_BAD_ARGUMENT, "columns: position %lld names column %lld, outside 0..%lld",
                  static_cast<long long>(m), static_cast<long long>(c),
                  static_cast<long long>(stored - 1));
  }
}

}  // namespace
}  // namespace tolvanex::models::enm

using namespace tolvanex::models;

// Matrices are column-major, (i, j) at i + j * n, and only a contact of exactly 1 counts. Two
// nodes joined by a spring of 0.5 give 0.5 on the diagonal and -0.5 off it. Rows sum to zero, up
// to rounding, as long as contacts has no 1 on its own diagonal.
extern "C" int tvm_enm_kirchhoff(int64_t n, const int32_t *contacts, const double *springs,
                                 double *kirchhoff, tvm_context *context) noexcept {
  return guarded(context, [&](Run &run) {
    enm::check_kirchhoff(n, contacts, springs, kirchhoff);
    run.hold(8 * n);
    std::vector<double> degree(static_cast<size_t>(n), 0.0);
    for (int64_t j = 0; j < n; ++j)  // one column at a time: a fixed order
      for (int64_t i = 0; i < n; ++i)
        degree[i] += contacts[i + j * n] == 1 ? springs[i + j * n] : 0.0;
    for (int64_t j = 0; j < n; ++j)
      for (int64_t i = 0; i < n; ++i)
        kirchhoff[i + j * n] = contacts[i + j * n] == 1 ? -springs[i + j * n] : 0.0;
    // Must come last: the loop above writes every element, (i, i) included, and would overwrite
    // the degrees.
    for (int64_t i = 0; i < n; ++i) kirchhoff[i + i * n] = degree[i];
    run.release(8 * n);
  });
}

// Element i is the sum over m of v(i, c)^2 / eigenvalues[m], c being the column for m. The caller
// leaves zero modes out, since each term divides by its eigenvalue.
extern "C" int tvm_enm_pseudo_inverse_diagonal(int64_t rows, int64_t columns_stored,
                                               const double *vectors, int64_t count,
                                               const int64_t *columns,
                                               const double *eigenvalues, double *out,
                                               tvm_context *context) noexcept {
  return guarded(context, [&](Run &run) {
    enm::check_diagonal(rows, columns_stored, vectors, count, columns, eigenvalues, out);
    // Rounds up: 600 rows give 855 / 256 = 3 chunks, the last covering rows 512 to 599; 0 rows
    // give none.
    const int64_t chunks = (rows + enm::diagonal_rows - 1) / enm::diagonal_rows;
    for_each_chunk(run.threads(), chunks, [&](int64_t chunk) {
      const int64_t first = chunk * enm::diagonal_rows;
      const int64_t last = std::min(rows, first + enm::diagonal_rows);
      for (int64_t i = first; i < last; ++i) {
        double acc = 0.0;
        // One thread adds a row's terms in the order of m, so rounding does not depend on the
        // number of threads.
        for (int64_t m = 0; m < count; ++m) {
          // eigenvalues is indexed by position, not by column: with columns {6, 7}, eigenvalues[0]
          // belongs to column 6.
          const int64_t c = columns == nullptr ? m : columns[m];
          const double v = vectors[i + c * rows];
          acc += (v * v) / eigenvalues[m];
        }
        out[i] = acc;
      }
    });
  });
}

// The m x m block of the pseudo-inverse for the listed rows, which may repeat and come in any
// order. The modes are the first count columns of vectors, with no column list, so their
// eigenvalues must be nonzero; a count of 0 gives a block of zeros.
extern "C" int tvm_enm_mode_block(int64_t rows_total, int64_t count, const double *vectors,
                                  const double *eigenvalues, int64_t m, const int64_t *rows,
                                  double *out, tvm_context *context) noexcept {
  return guarded(context, [&](Run &run) {
    if (rows_total < 1 || count < 0 || m < 1 || rows == nullptr || out == nullptr ||
        (count > 0 && (vectors == nullptr || eigenvalues == nullptr)))
      throw Error(TVM_BAD_ARGUMENT, "rows, count, m: the modes and the rows are expected");
    // Every row is checked before the chunks start, so a bad entry leaves out untouched.
    for (int64_t a = 0; a < m; ++a)
      if (rows[a] < 0 || rows[a] >= rows_total)
        throw Error(TVM_BAD_ARGUMENT, "rows: entry %lld names row %lld, outside 0..%lld",
                    static_cast<long long>(a), static_cast<long long>(rows[a]),
                    static_cast<long long>(rows_total - 1));
    run.estimate(8 * m * m);
    // One column of the block a chunk: the columns are independent.
    for_each_chunk(run.threads(), m, [&](int64_t b) {
      // Both triangles are computed; mirroring one would make a column depend on another chunk's
      // result.
      for (int64_t a = 0; a < m; ++a) {
        double acc = 0.0;
        for (int64_t k = 0; k < count; ++k) {
          const double *v = vectors + k * rows_total;
          acc += (v[rows[a]] * v[rows[b]]) / eigenvalues[k];
        }
        out[a + b * m] = acc;
      }
    });
  });
}
