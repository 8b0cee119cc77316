// The pseudo-likelihood sweep compiled with -mavx2 (and no -mfma): the same
// operations as the baseline path, four states a vector.
#include "common/simd/avx2.hpp"
#include "pseudo_likelihood/sweep_kernel.hpp"

namespace tolvanex::models::plm {

double sweep_avx2(const Sweep &s) noexcept { return kernel::sweep<Simd>(s); }

}  // namespace tolvanex::models::plm
