// The pseudo-likelihood sweep on the baseline x86-64 path.
#include "common/simd/baseline.hpp"
#include "pseudo_likelihood/sweep_kernel.hpp"

namespace tolvanex::models::plm {

double sweep_baseline(const Sweep &s) noexcept { return kernel::sweep<Simd>(s); }

}  // namespace tolvanex::models::plm
