// Cell-list contact search. Nodes are binned into cubic cells at least as
// wide as the cut-off, so every partner of a node lies in its own cell or one
// of the 26 around it. Each node's partners are collected, sorted by node
// number and appended in node order; chunks of consecutive nodes are searched
// independently and joined in chunk order, so the list is the same for every
// thread count.
#include "contacts.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "common/status.hpp"
#include "common/threads.hpp"

namespace tolvanex::models::sparse {
namespace {

constexpr int64_t kNodesPerChunk = 4096;

struct Grid {
  double origin[3];
  double width;
  int64_t cells[3];
  std::vector<int64_t> start;  // cell c holds order[start[c] .. start[c+1])
  std::vector<int64_t> order;  // nodes sorted by cell, ascending within a cell

  int64_t cell_of(const double *p, int axis) const {
    const double t = std::floor((p[axis] - origin[axis]) / width);
    return std::clamp<int64_t>(static_cast<int64_t>(t), 0, cells[axis] - 1);
  }
  int64_t index(int64_t a, int64_t b, int64_t c) const {
    return a + cells[0] * (b + cells[1] * c);
  }
};

// Cells no narrower than the cut-off (slightly wider, so that rounding in
// the binning can never separate two nodes in contact by more than one cell),
// widened further when the box is sparse so there are at most about 2n cells.
Grid make_grid(int64_t n, const double *xyz, double cutoff) {
  Grid g{};
  double lo[3], hi[3];
  for (int a = 0; a < 3; ++a) lo[a] = hi[a] = xyz[a];
  for (int64_t i = 1; i < n; ++i)
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], xyz[3 * i + a]);
      hi[a] = std::max(hi[a], xyz[3 * i + a]);
    }
  double width = cutoff * (1.0 + 1e-9) + 1e-300;
  for (;;) {
    double total = 1.0;
    for (int a = 0; a < 3; ++a) total *= std::floor((hi[a] - lo[a]) / width) + 1.0;
    if (total <= 2.0 * static_cast<double>(n) + 64.0) break;
    width *= 1.5;
  }
  g.width = width;
  for (int a = 0; a < 3; ++a) {
    g.origin[a] = lo[a];
    g.cells[a] = static_cast<int64_t>(std::floor((hi[a] - lo[a]) / width)) + 1;
  }
  const int64_t total = g.cells[0] * g.cells[1] * g.cells[2];
  std::vector<int64_t> cell(static_cast<size_t>(n));
  g.start.assign(static_cast<size_t>(total + 1), 0);
  for (int64_t i = 0; i < n; ++i) {
    const double *p = xyz + 3 * i;
    cell[i] = g.index(g.cell_of(p, 0), g.cell_of(p, 1), g.cell_of(p, 2));
    ++g.start[cell[i] + 1];
  }
  for (int64_t c = 0; c < total; ++c) g.start[c + 1] += g.start[c];
  g.order.resize(static_cast<size_t>(n));
  std::vector<int64_t> fill(g.start.begin(), g.start.end() - 1);
  for (int64_t i = 0; i < n; ++i) g.order[fill[cell[i]]++] = i;
  return g;
}

struct Partner {
  int64_t node;
  double squared_distance;
};

// The pairs (i, j > i) of nodes first .. last-1, in order.
void search_chunk(const Grid &g, const double *xyz, double squared_cutoff, int64_t first,
                  int64_t last, ContactList &out) {
  std::vector<Partner> partners;
  for (int64_t i = first; i < last; ++i) {
    const double *p = xyz + 3 * i;
    const int64_t ca = g.cell_of(p, 0), cb = g.cell_of(p, 1), cc = g.cell_of(p, 2);
    partners.clear();
    for (int64_t c = std::max<int64_t>(cc - 1, 0); c <= std::min(cc + 1, g.cells[2] - 1); ++c)
      for (int64_t b = std::max<int64_t>(cb - 1, 0); b <= std::min(cb + 1, g.cells[1] - 1); ++b)
        for (int64_t a = std::max<int64_t>(ca - 1, 0); a <= std::min(ca + 1, g.cells[0] - 1);
             ++a) {
          const int64_t cell = g.index(a, b, c);
          for (int64_t k = g.start[cell]; k < g.start[cell + 1]; ++k) {
            const int64_t j = g.order[k];
            if (j <= i) continue;
            const double *q = xyz + 3 * j;
            const double dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
            const double s = (dx * dx + dy * dy) + dz * dz;
            if (s <= squared_cutoff) partners.push_back({j, s});
          }
        }
    std::sort(partners.begin(), partners.end(),
              [](const Partner &x, const Partner &y) { return x.node < y.node; });
    for (const Partner &q : partners) {
      out.first.push_back(i);
      out.second.push_back(q.node);
      out.squared_distance.push_back(q.squared_distance);
    }
  }
}

}  // namespace

ContactList find_contacts(int64_t n, const double *xyz, double cutoff, Run &run) {
  const int threads = run.threads();
  if (n < 0) throw Error(TVM_BAD_ARGUMENT, "n: a node count >= 0 is expected, got %lld",
                         static_cast<long long>(n));
  if (n > 0 && xyz == nullptr) throw Error(TVM_BAD_ARGUMENT, "xyz: NULL coordinates");
  if (!std::isfinite(cutoff) || !(cutoff > 0))
    throw Error(TVM_BAD_ARGUMENT, "cutoff: a finite distance > 0 is expected, got %g", cutoff);
  for (int64_t i = 0; i < n; ++i)
    for (int a = 0; a < 3; ++a)
      if (!std::isfinite(xyz[3 * i + a]))
        throw Error(TVM_BAD_ARGUMENT, "xyz: node %lld has a non-finite coordinate",
                    static_cast<long long>(i));
  ContactList result;
  if (n < 2) return result;
  const Grid grid = make_grid(n, xyz, cutoff);
  const double squared_cutoff = cutoff * cutoff;
  const int64_t chunks = (n + kNodesPerChunk - 1) / kNodesPerChunk;
  std::vector<ContactList> parts(static_cast<size_t>(chunks));
  for_each_chunk(threads, chunks, [&](int64_t c) {
    search_chunk(grid, xyz, squared_cutoff, c * kNodesPerChunk,
                 std::min(n, (c + 1) * kNodesPerChunk), parts[c]);
  });
  int64_t total = 0;
  for (const auto &p : parts) total += static_cast<int64_t>(p.first.size());
  // The chunks' lists are held until each is copied into the result.
  const int64_t bytes = total * 24;
  run.hold(bytes);
  run.refuse_if_over_budget(
      bytes, ("the list of " + std::to_string(total) + (total == 1 ? " contact" : " contacts"))
                 .c_str());
  result.first.reserve(static_cast<size_t>(total));
  result.second.reserve(static_cast<size_t>(total));
  result.squared_distance.reserve(static_cast<size_t>(total));
  for (auto &p : parts) {
    result.first.insert(result.first.end(), p.first.begin(), p.first.end());
    result.second.insert(result.second.end(), p.second.begin(), p.second.end());
    result.squared_distance.insert(result.squared_distance.end(), p.squared_distance.begin(),
                                   p.squared_distance.end());
    p = ContactList{};
  }
  run.hold(bytes);
  run.release(bytes);
  return result;
}

}  // namespace tolvanex::models::sparse
