// Dense symmetric eigenpairs from LAPACK, in a fixed configuration.
#pragma once

#include <cstdint>

#include "common/context.hpp"

namespace tolvanex::models::modes {

// by_spectrum: every pair by dsyevr's steps or, on a spectrum of repeated
// levels, divide and conquer (symmetric_eigen.cpp); fewer pairs as
// relatively_robust.
enum class Driver { relatively_robust, divide_and_conquer, by_spectrum };

struct EigenRequest {
  int64_t n = 0;            // order of the matrix
  double *matrix = nullptr; // n x n column-major; lower triangle read, destroyed
  int64_t count = 0;        // the `count` lowest eigenpairs (n: all of them)
  Driver driver = Driver::relatively_robust;
  double *values = nullptr;  // count, ascending
  double *vectors = nullptr; // n x count column-major
  Run *run = nullptr;        // the call: its BLAS policy; LAPACK's workspace accounted
};

// Checks the request, runs the driver (on one OpenBLAS thread unless the
// call's BLAS policy is the host's) and fixes the signs (sign_rule.hpp). Throws Error on a bad request or a LAPACK failure.
void symmetric_eigen(const EigenRequest &request);

// The largest eigenvalue of the symmetric (positive semi-definite) matrix
// whose lower triangle `matrix` holds (n x n column-major): the scale a
// subset of the lowest eigenvalues is judged against, by the sparse path's
// Lanczos stopped by its refined rule. Only the lower triangle is read and
// nothing is written, so the matrix then goes to symmetric_eigen as it is.
double largest_eigenvalue(int64_t n, const double *matrix);

}  // namespace tolvanex::models::modes
