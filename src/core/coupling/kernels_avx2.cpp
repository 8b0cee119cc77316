// The coupling kernels for the avx2 instruction set.
#include "coupling/frame.hpp"
#include "coupling/lanes_avx2.hpp"
#include "coupling/score_kernel.hpp"

namespace tolvanex::coupling::avx2 {

// Called only once select_isa has reported avx2, since a CPU without these instructions would
// fault here.
void group_byte_codes(const std::int32_t *symbols, std::int64_t nrow, std::int32_t ncol, bool scaled,
                      std::uint8_t *out) noexcept {
  kernel::group_byte_codes<CountSimd>(symbols, nrow, ncol, scaled, out);
}

// ORMI adds into p.scores and then scales it, so prior contents count; the other methods overwrite
// them.
void score_pairs(Method method, const Problem &p) noexcept { kernel::score_pairs<CountSimd>(method, p); }

}  // namespace tolvanex::coupling::avx2
