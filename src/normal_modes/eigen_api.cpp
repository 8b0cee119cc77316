// The C entry of the dense symmetric eigendecomposition.
#include "common/status.hpp"
#include "symmetric_eigen.hpp"
#include "tolvanex_models.h"

using tolvanex::models::Error;
using tolvanex::models::guarded;
namespace modes = tolvanex::models::modes;

extern "C" {

int tvm_symmetric_eigen(int64_t n, double *matrix, int64_t count, int32_t driver, double *values,
                        double *vectors, tvm_status *status) noexcept {
  return guarded(status, [&] {
    modes::EigenRequest request;
    if (driver == TVM_EIGEN_EVR)
      request.driver = modes::Driver::relatively_robust;
    else if (driver == TVM_EIGEN_EVD)
      request.driver = modes::Driver::divide_and_conquer;
    else
      throw Error(TVM_BAD_ARGUMENT, "driver: TVM_EIGEN_EVR (1) or TVM_EIGEN_EVD (2) is expected, "
                  "got %d", driver);
    request.n = n;
    request.matrix = matrix;
    request.count = count;
    request.values = values;
    request.vectors = vectors;
    modes::symmetric_eigen(request);
  });
}

int tvm_symmetric_largest_eigenvalue(int64_t n, double *matrix, double *value,
                                     tvm_status *status) noexcept {
  return guarded(status, [&] {
    if (value == nullptr) throw Error(TVM_BAD_ARGUMENT, "value: NULL");
    *value = modes::largest_eigenvalue(n, matrix);
  });
}

}  // extern "C"
