"""libTolvanexModels' dense symmetric eigendecomposition: the one entry
every host's dense elastic networks take their eigenpairs from, so that one
matrix gives the same bits in Python and in R.

The library calls LAPACK one way per request (dsyevr over every eigenpair,
dsyevr over the lowest `count`, dsyevd over every eigenpair, or every
eigenpair by dsyevr's steps with divide and conquer in place of MRRR on a
spectrum of repeated levels), on one
OpenBLAS thread (its thread count changes the last bits), and fixes each
eigenvector's sign by one rule: its component of largest magnitude is
positive, the first such in index order deciding on ties. The largest
eigenvalue alone, the scale of a subset's zero modes, is the sparse path's
Lanczos estimate on the dense matrix: a few matrix products, not a second
reduction to tridiagonal form.
"""

from __future__ import annotations

import ctypes
from typing import Optional

import numpy as np

from . import library as _library
from .context import CONTEXT_P, Run

DRIVERS = {"auto": 0, "evr": 1, "evd": 2}

_DP = ctypes.POINTER(ctypes.c_double)
_SIGNATURES = {
    "tvm_eigen_symmetric": (ctypes.c_int64, _DP, ctypes.c_int64, ctypes.c_int32, _DP, _DP,
                            CONTEXT_P),
    "tvm_eigen_largest": (ctypes.c_int64, _DP, _DP, CONTEXT_P),
}
_functions: dict = {}


def _entry(name: str = "tvm_eigen_symmetric"):
    if name not in _functions:
        lib = _library.load_models()
        try:
            found = getattr(lib, name)
        except AttributeError:
            raise RuntimeError(f"libTolvanexModels has no {name}: rebuild it") from None
        found.argtypes = _SIGNATURES[name]
        found.restype = ctypes.c_int
        _functions[name] = found
    return _functions[name]


def _square(matrix) -> np.ndarray:
    a = np.asarray(matrix)
    if a.ndim != 2 or a.shape[0] != a.shape[1] or a.shape[0] == 0:
        raise ValueError(f"matrix: a non-empty square matrix is expected, got shape {a.shape}")
    return a


def _workspace(a: np.ndarray, overwrite: bool) -> np.ndarray:
    reuse = overwrite and a.dtype == np.float64 and a.flags.f_contiguous and a.flags.writeable
    return a if reuse else np.array(a, dtype=np.float64, order="F")


def symmetric_eigen(matrix, count: Optional[int] = None, driver: str = "auto",
                    overwrite: bool = False) -> tuple[np.ndarray, np.ndarray]:
    """The `count` lowest eigenpairs of a symmetric matrix (every one by
    default), from LAPACK through libTolvanexModels.

    Parameters
    ----------
    matrix : (n, n) array_like
        Symmetric; only its lower triangle is read. Finite.
    count : int, optional
        The lowest eigenpairs wanted, 1 to n (default n: every one). With
        "evr", fewer than n take dsyevr's subset path (range 'I'), whose
        bits differ from those of the whole decomposition.
    driver : {"auto", "evr", "evd"}
        "auto" (the default): every eigenpair from dsyevr's steps, or from
        divide and conquer on dsyevr's reduction when the spectrum is one
        of repeated levels (a symmetric assembly: at least a quarter of the
        eigenvalues within 1e-8 of the largest magnitude of a neighbour),
        chosen from the matrix alone; fewer than n as "evr". "evr": LAPACK
        dsyevr (relatively robust representations); "evd": dsyevd (divide
        and conquer; every eigenpair only).
    overwrite : bool
        Let the library use `matrix` as its workspace (destroying it) when
        it is already a Fortran-ordered float64 array: no copy of it.

    Returns
    -------
    values : (count,) float64 array
        Ascending.
    vectors : (n, count) float64 array, Fortran order
        Unit eigenvectors as columns, each with its component of largest
        magnitude positive (the first such in index order on ties).

    Raises
    ------
    ValueError
        Not a square matrix, a count out of range, an unknown driver, a
        count below n with "evd", an element that is not finite.

    Examples
    --------
    >>> values, vectors = symmetric_eigen([[2.0, -1.0], [-1.0, 2.0]])
    >>> values.round(12).tolist(), bool(np.all(vectors[np.abs(vectors).argmax(0), [0, 1]] > 0))
    ([1.0, 3.0], True)
    """
    if driver not in DRIVERS:
        raise ValueError(f"driver: one of {', '.join(DRIVERS)} is expected, got {driver!r}")
    a = _square(matrix)
    n = a.shape[0]
    work = _workspace(a, overwrite)
    k = n if count is None else count
    if isinstance(k, (bool, np.bool_)) or int(k) != k or not 1 <= k <= n:
        raise ValueError(f"count: a whole number from 1 to {n} is expected, got {count!r}")
    k = int(k)
    values = np.empty(k)
    vectors = np.empty((n, k), order="F")
    run = Run()
    run.check(_entry()(n, work.ctypes.data_as(_DP), k, DRIVERS[driver],
                       values.ctypes.data_as(_DP), vectors.ctypes.data_as(_DP), run.pointer))
    return values, vectors


def largest_eigenvalue(matrix, overwrite: bool = False) -> float:
    """The largest eigenvalue of a symmetric positive semi-definite matrix
    (a Hessian or Kirchhoff matrix) through libTolvanexModels: the scale a
    subset of the lowest eigenvalues judges its zero modes against.

    The estimator of the sparse path's largest eigenvalue: Lanczos from a
    fixed start vector with full reorthogonalisation, stopped once the
    largest Ritz value's residual is at most 1e-10 of it or after 120
    steps. Not above the true value but by rounding; on the shipped
    structures it agrees with LAPACK's to about 1e-15, on a long uniform
    rod (a clustered top of the spectrum) to a few parts in 1e6. The same
    bits on every run and thread count.

    Parameters
    ----------
    matrix : (n, n) array_like
        Symmetric; only its lower triangle is read. Finite.
    overwrite : bool
        Accepted for the callers of `symmetric_eigen`'s convention: the
        matrix is only read, never written, and a Fortran-ordered float64
        array is used without a copy either way.

    Returns
    -------
    float

    Raises
    ------
    ValueError
        Not a square matrix, an element that is not finite.

    Examples
    --------
    >>> round(largest_eigenvalue([[2.0, -1.0], [-1.0, 2.0]]), 12)
    3.0
    """
    a = _square(matrix)
    work = a if a.dtype == np.float64 and a.flags.f_contiguous else _workspace(a, False)
    value = ctypes.c_double()
    run = Run()
    run.check(_entry("tvm_eigen_largest")(a.shape[0], work.ctypes.data_as(_DP),
                                          ctypes.byref(value), run.pointer))
    return value.value
