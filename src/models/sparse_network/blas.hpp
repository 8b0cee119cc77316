// The BLAS/LAPACK routines the dense supernodal blocks use (Fortran ABI);
// the scoped thread-count guards live in common/blas_threads.hpp.
#pragma once

#include <cstdint>

#include "common/blas_threads.hpp"

extern "C" {
// Declares the Fortran routines by hand: every argument goes by address, scalars included, and
// matrices are column-major with a leading dimension after each.
void dgemm_(const char *, const char *, const int *, const int *, const int *, const double *,
            const double *, const int *, const double *, const int *, const double *, double *,
            const int *);
void dsymm_(const char *, const char *, const int *, const int *, const double *, const double *,
            const int *, const double *, const int *, const double *, double *, const int *);
void dtrsm_(const char *, const char *, const char *, const char *, const int *, const int *,
            const double *, const double *, const int *, double *, const int *);
void dtrtri_(const char *, const char *, const int *, double *, const int *, int *);
// Following dtrtri_ on a lower Cholesky factor L, this forms the inverse of L L^T in place: for
// the 1 x 1 matrix 4, L = 2 becomes 0.5, then 0.25.
void dlauum_(const char *, const int *, double *, const int *, int *);
void dstev_(const char *, const int *, double *, double *, double *, const int *, double *,
            int *);
void dsyev_(const char *, const char *, const int *, double *, const int *, double *, double *,
            const int *, int *);
}

