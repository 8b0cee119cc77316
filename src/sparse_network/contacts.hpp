// Contact pairs within a cut-off by a cell list (O(N) for bounded density).
#pragma once

#include <cstdint>
#include <vector>

namespace tolvanex::models::sparse {

struct ContactList {
  std::vector<int64_t> first, second;  // first < second
  std::vector<double> squared_distance;
};

// Every pair i < j with ((dx*dx + dy*dy) + dz*dz) <= cutoff*cutoff, d = x_i -
// x_j, ordered by i then j. xyz is 3 x n column-major. memory_limit bytes
// (0 = none) bounds the stored lists.
ContactList find_contacts(int64_t n, const double *xyz, double cutoff, int threads,
                          int64_t memory_limit);

}  // namespace tolvanex::models::sparse
