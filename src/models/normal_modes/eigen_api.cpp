// The C entries of the dense symmetric eigendecomposition.
#include "common/context.hpp"
#include "symmetric_eigen.hpp"
#include "tolvanex_models.h"

using tolvanex::models::Error;
using tolvanex::models::guarded;
using tolvanex::models::Run;
namespace modes = tolvanex::models::modes;

extern "C" {

// The solvers work in place and overwrite matrix, so a caller who still needs it must pass a copy.
// The count must lie in 1..n, and equal n for TVM_EIGEN_EVD; TVM_EIGEN_AUTO with a smaller count
// goes to dsyevr.
int tvm_eigen_symmetric(int64_t n, double *matrix, int64_t count, int32_t driver, double *values,
                        double *vectors, tvm_context *context) noexcept {
  return guarded(context, [&](Run &run) {
    modes::EigenRequest request;
    if (driver == TVM_EIGEN_EVR)
      request.driver = modes::Driver::relatively_robust;
    else if (driver == TVM_EIGEN_EVD)
      request.driver = modes::Driver::divide_and_conquer;
    else if (driver == TVM_EIGEN_AUTO)
      request.driver = modes::Driver::by_spectrum;
    else
      throw Error(TVM_BAD_ARGUMENT, "driver: TVM_EIGEN_AUTO (0), TVM_EIGEN_EVR (1) or "
                  "TVM_EIGEN_EVD (2) is expected, got %d", driver);
    request.n = n;
    request.matrix = matrix;
    request.count = count;
    request.values = values;
    request.vectors = vectors;
    request.run = &run;
    run.progress("eigendecomposition", 0, 1);
    modes::symmetric_eigen(request);
    run.progress("eigendecomposition", 1, 1);
  });
}

// Unlike the full decomposition, this only reads matrix, and only its lower triangle. The result
// is stored only once the computation has succeeded.
int tvm_eigen_largest(int64_t n, double *matrix, double *value, tvm_context *context) noexcept {
  return guarded(context, [&](Run &run) {
    if (value == nullptr) throw Error(TVM_BAD_ARGUMENT, "value: NULL");
    // The Lanczos basis of at most 120 steps, n doubles each, and its work.
    const int64_t bytes = n > 0 && n < (int64_t{1} << 40) ? 121 * n * 8 : 0;
    // For n = 1000 this is 121 * 1000 * 8 = 968,000 bytes. An order outside the range counts as 0,
    // which keeps the product from overflowing before largest_eigenvalue checks n itself.
    run.estimate(bytes);
    run.hold(bytes);
    run.progress("lanczos", 0, 1);
    *value = modes::largest_eigenvalue(n, matrix);
    run.release(bytes);
    run.progress("lanczos", 1, 1);
  });
}

}  // extern "C"
