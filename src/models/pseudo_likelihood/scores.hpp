// The coupling scores of a fitted model: each pair's block in the zero-sum
// gauge, then its Frobenius norm without the gap state.
#pragma once

#include "pseudo_likelihood/model.hpp"
#include "common/threads.hpp"

namespace tolvanex::models::plm {

// scores (ncol x ncol): symmetric, zero diagonal; gap -1 for none. The
// means and the norm sum in the order tvm_plm_fit states.
void coupling_scores(const Layout &m, const double *x, int gap, ThreadPool &pool, double *scores);

}  // namespace tolvanex::models::plm
