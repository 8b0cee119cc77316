// The C entry points of the sparse elastic-network path.
#include "common/status.hpp"
#include "tolvanex_models.h"

using tolvanex::models::Error;
using tolvanex::models::guarded;

namespace {
[[noreturn]] void not_built() { throw Error(TVM_INTERNAL, "not built yet"); }
}  // namespace

extern "C" {

int tvm_contacts_find(int64_t, const double *, double, int32_t, int64_t, tvm_contacts **out,
                      tvm_status *status) noexcept {
  if (out != nullptr) *out = nullptr;
  return guarded(status, [&] { not_built(); });
}
int64_t tvm_contacts_count(const tvm_contacts *) noexcept { return 0; }
int tvm_contacts_copy(const tvm_contacts *, int64_t *, int64_t *, double *,
                      tvm_status *status) noexcept {
  return guarded(status, [&] { not_built(); });
}
void tvm_contacts_free(tvm_contacts *) noexcept {}

int tvm_enm_new(int32_t, int64_t, const double *, int64_t, const int64_t *, const int64_t *,
                const double *, int32_t, int32_t, int64_t, tvm_progress, void *, int64_t *,
                int64_t *loose_count, tvm_enm **out, tvm_status *status) noexcept {
  if (out != nullptr) *out = nullptr;
  if (loose_count != nullptr) *loose_count = 0;
  return guarded(status, [&] { not_built(); });
}
int tvm_enm_memory_estimate(int32_t, int64_t, const double *, int64_t, const int64_t *,
                            const int64_t *, int32_t, int64_t *, int64_t *,
                            tvm_status *status) noexcept {
  return guarded(status, [&] { not_built(); });
}
int tvm_enm_fluctuations(tvm_enm *, double *, tvm_status *status) noexcept {
  return guarded(status, [&] { not_built(); });
}
int tvm_enm_diagonal_blocks(tvm_enm *, double *, tvm_status *status) noexcept {
  return guarded(status, [&] { not_built(); });
}
int tvm_enm_pair_covariances(tvm_enm *, int64_t, const int64_t *, const int64_t *, double *,
                             tvm_status *status) noexcept {
  return guarded(status, [&] { not_built(); });
}
int tvm_enm_block(tvm_enm *, int64_t, const int64_t *, double *, tvm_status *status) noexcept {
  return guarded(status, [&] { not_built(); });
}
int tvm_enm_lowest_modes(tvm_enm *, int64_t, double, double *, double *,
                         tvm_status *status) noexcept {
  return guarded(status, [&] { not_built(); });
}
int tvm_enm_residual(tvm_enm *, double *, tvm_status *status) noexcept {
  return guarded(status, [&] { not_built(); });
}
int64_t tvm_enm_node_count(const tvm_enm *) noexcept { return 0; }
int32_t tvm_enm_model(const tvm_enm *) noexcept { return 0; }
int64_t tvm_enm_null_dimension(const tvm_enm *) noexcept { return 0; }
int32_t tvm_enm_ordering(const tvm_enm *) noexcept { return 0; }
int64_t tvm_enm_factor_nonzeros(const tvm_enm *) noexcept { return 0; }
int64_t tvm_enm_factor_bytes(const tvm_enm *) noexcept { return 0; }
int32_t tvm_enm_grounded_nodes(const tvm_enm *, int64_t *) noexcept { return 0; }
int64_t tvm_enm_memory_bytes(const tvm_enm *) noexcept { return 0; }
void tvm_enm_free(tvm_enm *) noexcept {}

}  // extern "C"
