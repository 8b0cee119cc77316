// buildHess: the 3N x 3N Hessian of the spring network, node p owning rows
// and columns 3p, 3p + 1, 3p + 2.
//
// The contact map is visited in storage order (column c outer, row r inner),
// as the stated order of the diagonal-block additions requires: node r's
// block receives the terms of its contacts in ascending c. Each visit forms
// the nine terms ((g * u_a) * u_b) / f and adds them, then forms the nine
// negated terms as (((-g) * u_a) * u_b) / f and assigns them to block
// (r, c); both are evaluated as written rather than one derived from the
// other.
//
// Speed: the assigned blocks (r, c) lie far apart in a large Hessian, so a
// visit waits on memory for its three columns far longer than it computes.
// Each column of the map is therefore scanned in runs of contacts, and the
// Hessian lines of a contact are requested a few contacts before its visit.
// The visits themselves keep the storage order; a prefetch changes no value.
//
// A 1 on the diagonal of the map is passed over like any non-contact: a
// node has no spring to itself, contactDist never writes the diagonal, and a
// visit of (r, r) would read unwritten diagonal inputs and overwrite node r's
// accumulated diagonal block with one negated self-term.
#include "tolvanex.h"

#include <cstdint>

namespace tolvanex::network {
namespace {

struct Spring {
  double g, f;
  double u[3];
};

// Visit of contact (r, c): nine additions into block (r, r), then nine
// assignments to block (r, c).
void add_contact(double *hessian, std::int64_t order, std::int64_t r, std::int64_t c,
                 const Spring &k) noexcept {
  double *diagonal = hessian + 3 * r + 3 * r * order;
  for (int b = 0; b < 3; ++b)
    for (int a = 0; a < 3; ++a) {
      double &h = diagonal[a + b * order];
      h = h + ((k.g * k.u[a]) * k.u[b]) / k.f;
    }
  double *block = hessian + 3 * r + 3 * c * order;
  const double minus_g = -k.g;
  for (int b = 0; b < 3; ++b)
    for (int a = 0; a < 3; ++a) block[a + b * order] = ((minus_g * k.u[a]) * k.u[b]) / k.f;
}

// Contacts collected from a column before their visits, and how many
// contacts ahead of a visit its lines are requested.
constexpr int contact_run = 64;
constexpr int prefetch_ahead = 8;

// Asks for the lines of node block (r, c) and of node r's diagonal block.
void prefetch_blocks(const double *hessian, std::int64_t order, std::int64_t r,
                     std::int64_t c) noexcept {
  for (std::int64_t b = 0; b < 3; ++b) {
    const double *block = hessian + 3 * r + (3 * c + b) * order;
    const double *diagonal = hessian + 3 * r + (3 * r + b) * order;
    __builtin_prefetch(block, 1);
    __builtin_prefetch(block + 2, 1);
    __builtin_prefetch(diagonal, 1);
    __builtin_prefetch(diagonal + 2, 1);
  }
}

// The rows r >= from of column c holding a contact (map entry exactly 1,
// r != c), at most contact_run of them; returns where the scan stopped.
std::int64_t collect_contacts(const std::int32_t *column, std::int64_t n, std::int64_t c,
                              std::int64_t from, std::int64_t (&rows)[contact_run],
                              int &count) noexcept {
  count = 0;
  std::int64_t r = from;
  for (; r < n && count < contact_run; ++r)
    if (column[r] == 1 && r != c) rows[count++] = r;
  return r;
}

}  // namespace
}  // namespace tolvanex::network

extern "C" void buildHess(const std::int32_t *nodeCount, const std::int32_t *contactMap,
                          double *hessian, const double *springConst, const double *diffX,
                          const double *diffY, const double *diffZ,
                          const double *sqDist) noexcept {
  using namespace tolvanex::network;
  const std::int64_t n = *nodeCount;
  if (n <= 0) return;
  const std::int64_t order = 3 * n;
  for (std::int64_t c = 0; c < n; ++c) {
    const std::int32_t *column = contactMap + c * n;
    std::int64_t rows[contact_run];
    int count = 0;
    for (std::int64_t from = 0; from < n;) {
      from = collect_contacts(column, n, c, from, rows, count);
      for (int q = 0; q < count && q < prefetch_ahead; ++q)
        prefetch_blocks(hessian, order, rows[q], c);
      for (int q = 0; q < count; ++q) {
        if (q + prefetch_ahead < count) prefetch_blocks(hessian, order, rows[q + prefetch_ahead], c);
        const std::int64_t r = rows[q], at = r + c * n;
        const Spring k{springConst[at], sqDist[at], {diffX[at], diffY[at], diffZ[at]}};
        add_contact(hessian, order, r, c, k);
      }
    }
  }
}
