// Contact pairs within a cut-off by a cell list (O(N) for bounded density).
#pragma once

#include <cstdint>
#include <vector>

#include "common/context.hpp"

namespace tolvanex::models::sparse {

struct ContactList {
  std::vector<int64_t> first, second;  // first < second
  std::vector<double> squared_distance;
};

// Every pair i < j with ((dx*dx + dy*dy) + dz*dz) <= cutoff*cutoff, d = x_i -
// x_j, ordered by i then j. xyz is 3 x n column-major. The call's threads
// search, its budget bounds the stored lists (24 bytes a pair).
ContactList find_contacts(int64_t n, const double *xyz, double cutoff, Run &run);

}  // namespace tolvanex::models::sparse
