"""The asymmetric pseudo-likelihood, fitted by libTolvanexModels: each
column's conditional model (fields h_r, couplings J_rj to every other
column) fitted on its own, so that one fit holds O(L q^2) parameters and
alignments too long for the symmetric fit's L^2 vectors still fit.

Entries: the whole fit (`fit_asymmetric`, reached as
``plm_fit(..., fit="asymmetric")``), a range of columns
(`plm_fit_columns`) and the scores of the pairs between two fitted ranges
(`plm_asymmetric_scores`) so that the columns can be split between processes
or machines, one column's objective and gradient (`plm_column_objective`),
and the memory a whole fit needs (`plm_asymmetric_memory`). The model, the
order of every sum and the stopping rule are stated in
include/tolvanex_models.h ("Asymmetric pseudo-likelihood"); no result
depends on the thread count or on how the columns were split.
"""

from __future__ import annotations

import ctypes
from dataclasses import dataclass

import numpy as np
from numpy.typing import ArrayLike

from . import library as _library
from .context import CONTEXT_P, Progress, Run
from .controls import thread_count
from .convert import as_int, as_real, double_ptr, int_ptr
from .dca import codes_array, weights_array

_I64, _I32, _D, _P = ctypes.c_int64, ctypes.c_int32, ctypes.c_double, ctypes.c_void_p
_SIGNATURES = {
    "tvm_plm_asymmetric_memory": [_I64, _I64, _I32, _I32, _P, CONTEXT_P],
    "tvm_plm_column_objective": [_P, _I64, _I64, _I32, _P, _D, _D, _I64, _P, _P, _P, _P, _P,
                                 CONTEXT_P],
    "tvm_plm_fit_columns": [_P, _I64, _I64, _I32, _P, _D, _D, _D, _I32, _I32, _I64, _I64,
                            _P, _P, _P, _P, _P, _P, CONTEXT_P],
    "tvm_plm_asymmetric_scores": [_I64, _I32, _I32, _I64, _I64, _P, _I64, _I64, _P, _P,
                                  CONTEXT_P],
    "tvm_plm_fit_asymmetric": [_P, _I64, _I64, _I32, _P, _D, _D, _D, _I32, _I32, _I32,
                               _P, _P, _P, _P, _P, _P, CONTEXT_P],
}

#: The coupling penalty per unit of (q - 1)(L - 1) in one direction: half the
#: symmetric fit's, so that the columns' objectives summed at J_jr = J_rj^T
#: are the symmetric objective (each block penalised once per direction).
LAMBDA_J_SCALE = 0.005


def _threads(threads) -> int:
    """The thread count `threads` asks for (-1: every core), errors naming it."""
    try:
        return thread_count(threads)
    except ValueError as err:
        raise ValueError(str(err).replace("jobs:", "threads:", 1)) from None


def _function(name: str):
    fn = getattr(_library.load_models(), name)
    fn.argtypes = _SIGNATURES[name]
    fn.restype = ctypes.c_int
    return fn


def default_lambda_j(ncol: int, q: int = 21) -> float:
    """The asymmetric fit's coupling penalty: 0.005 (q - 1)(ncol - 1), half
    the symmetric fit's.

    Examples
    --------
    >>> default_lambda_j(259)
    25.8
    """
    return LAMBDA_J_SCALE * (q - 1) * max(ncol - 1, 0)


def _codes(codes: ArrayLike, q) -> tuple[int, np.ndarray]:
    q = as_int(q, "q", 2, 64)
    array = codes_array(codes, q)
    if array.shape[1] < 2:
        raise ValueError(f"codes: at least two columns are needed, got {array.shape[1]}")
    return q, array


def _penalties(weights, nrow: int, lambda_h, lambda_j, ncol: int, q: int):
    w = None if weights is None else weights_array(weights, nrow)
    lj = default_lambda_j(ncol, q) if lambda_j is None else as_real(lambda_j, "lambda_j")
    return w, as_real(lambda_h, "lambda_h"), lj


def _blocks(raw: np.ndarray) -> np.ndarray:
    # Stored a + b q within a block: (b, a) in C order; give J[k, j, a, b].
    return np.ascontiguousarray(raw.transpose(0, 1, 3, 2))


def plm_asymmetric_memory(nrow: int, ncol: int, q: int = 21, *, threads: int = 1,
                          history: int = 3) -> int:
    """Bytes a whole asymmetric fit of an nrow x ncol alignment needs: each
    thread's column vectors, the codes' index, and the blocks waiting for
    their partner direction (at most L^2 / 4 of q^2 doubles).

    Examples
    --------
    >>> round(plm_asymmetric_memory(5000, 1500, threads=4) / 1e9, 1)
    2.3
    """
    out = ctypes.c_int64()
    run = Run(threads=_threads(threads))
    run.check(_function("tvm_plm_asymmetric_memory")(
        as_int(nrow, "nrow", 1), as_int(ncol, "ncol", 2), as_int(q, "q"),
        as_int(history, "history"), ctypes.byref(out), run.pointer))
    return int(out.value)


def plm_column_objective(codes: ArrayLike, column: int, fields: ArrayLike, couplings: ArrayLike,
                         *, q: int = 21, weights: ArrayLike | None = None,
                         lambda_h: float = 0.01, lambda_j: float | None = None
                         ) -> tuple[float, np.ndarray, np.ndarray]:
    """Column `column`'s conditional objective f_r and its gradient.

    Parameters
    ----------
    codes : (N, L) integer array
    column : int
    fields : (q,) array, h_r(a)
    couplings : (L, q, q) array, J_rj(a, b) at [j, a, b] (row `column` ignored)

    Returns
    -------
    objective : float
    gradient_fields : (q,) array
    gradient_couplings : (L, q, q) array (row `column` zero)

    Examples
    --------
    >>> f, gh, gj = plm_column_objective([[0, 1], [1, 1]], 0, np.zeros(2), np.zeros((2, 2, 2)),
    ...                                  q=2, lambda_j=0.0)
    >>> round(f, 6) == round(2 * np.log(2), 6), gj.shape
    (True, (2, 2, 2))
    """
    q, array = _codes(codes, q)
    nrow, ncol = array.shape
    r = as_int(column, "column", 0, ncol - 1)
    h = np.require(np.asarray(fields, dtype=np.float64), requirements=["C", "A"])
    if h.shape != (q,):
        raise ValueError(f"fields: {q} values expected, got shape {h.shape}")
    j = np.asarray(couplings, dtype=np.float64)
    if j.shape != (ncol, q, q):
        raise ValueError(f"couplings: shape {(ncol, q, q)} expected, got {j.shape}")
    raw = np.ascontiguousarray(j.transpose(0, 2, 1))
    w, lh, lj = _penalties(weights, nrow, lambda_h, lambda_j, ncol, q)
    gh = np.empty(q)
    gj = np.empty((1, ncol, q, q))
    value = ctypes.c_double()
    run = Run()
    run.check(_function("tvm_plm_column_objective")(
        int_ptr(array), nrow, ncol, q, None if w is None else double_ptr(w), lh, lj, r,
        double_ptr(h), double_ptr(raw), ctypes.byref(value), double_ptr(gh), double_ptr(gj),
        run.pointer))
    return value.value, gh, _blocks(gj)[0]


@dataclass(frozen=True)
class ColumnsFit:
    """Columns first .. first + count - 1 fitted (see `plm_fit_columns`)."""

    first: int
    fields: np.ndarray          #: (count, q) h_r(a)
    couplings: np.ndarray       #: (count, L, q, q) J_rj(a, b) at [r - first, j, a, b]
    objective: np.ndarray       #: (count,) each column's final f_r
    gradient_norm: np.ndarray   #: (count,) its ||g_r||
    iterations: np.ndarray      #: (count,) its L-BFGS iterations
    converged: np.ndarray       #: (count,) bool, the tolerance met
    lambda_h: float
    lambda_j: float


def plm_fit_columns(codes: ArrayLike, first: int, count: int, *, q: int = 21,
                    weights: ArrayLike | None = None, lambda_h: float = 0.01,
                    lambda_j: float | None = None, tolerance: float = 1e-3,
                    max_iterations: int = 500, history: int = 3, threads: int = 1,
                    memory_limit: int | str | None = None,
                    progress: Progress | None = None) -> ColumnsFit:
    """Fits the conditional models of columns [first, first + count) of the
    asymmetric pseudo-likelihood; the same column gives the same bits in any
    range, on any thread count. Score pairs with `plm_asymmetric_scores`.

    Raises
    ------
    ValueError
        Bad codes, weights, options or a range outside the columns.
    MemoryError
        Over memory_limit (JobTooLarge, the estimate in its message).

    Examples
    --------
    >>> rng = np.random.default_rng(0)
    >>> part = plm_fit_columns(rng.integers(0, 4, (40, 5)), 1, 2, q=4)
    >>> part.couplings.shape, bool(part.converged.all())
    ((2, 5, 4, 4), True)
    """
    q, array = _codes(codes, q)
    nrow, ncol = array.shape
    first = as_int(first, "first", 0, ncol - 1)
    count = as_int(count, "count", 1, ncol - first)
    w, lh, lj = _penalties(weights, nrow, lambda_h, lambda_j, ncol, q)
    fields = np.empty((count, q))
    raw = np.empty((count, ncol, q, q))
    objective, gnorm = np.empty(count), np.empty(count)
    iterations, converged = np.empty(count, dtype=np.int32), np.empty(count, dtype=np.int32)
    run = Run(threads=_threads(threads), memory_limit=memory_limit, progress=progress)
    run.check(_function("tvm_plm_fit_columns")(
        int_ptr(array), nrow, ncol, q, None if w is None else double_ptr(w), lh, lj,
        as_real(tolerance, "tolerance"), as_int(max_iterations, "max_iterations", 0),
        as_int(history, "history"), first, count, double_ptr(fields), double_ptr(raw),
        double_ptr(objective), double_ptr(gnorm), int_ptr(iterations), int_ptr(converged),
        run.pointer))
    return ColumnsFit(first=first, fields=fields, couplings=_blocks(raw), objective=objective,
                      gradient_norm=gnorm, iterations=iterations, converged=converged.astype(bool),
                      lambda_h=lh, lambda_j=lj)


def plm_asymmetric_scores(a: ColumnsFit, b: ColumnsFit | None = None, *, gap: int | None = -1,
                          out: np.ndarray | None = None, threads: int = 1) -> np.ndarray:
    """Scores of the pairs between two fitted ranges (b: a itself when not
    given) into out ((L, L), zeros when not given; entries of other pairs
    untouched): each pair's block (J_ij + J_ji^T) / 2 in the zero-sum gauge,
    its Frobenius norm without the gap (-1: the last state; None: none).

    Examples
    --------
    >>> rng = np.random.default_rng(0)
    >>> codes = rng.integers(0, 4, (40, 5))
    >>> s = plm_asymmetric_scores(plm_fit_columns(codes, 0, 5, q=4))
    >>> s.shape, bool((s == s.T).all())
    ((5, 5), True)
    """
    b = a if b is None else b
    ncol, q = a.couplings.shape[1], a.couplings.shape[2]
    if b.couplings.shape[1:] != a.couplings.shape[1:]:
        raise ValueError("b: its columns and states differ from a's")
    gap_state = -1 if gap is None else (q - 1 if gap == -1 else as_int(gap, "gap", 0, q - 1))
    scores = np.zeros((ncol, ncol), order="F") if out is None else out
    if scores.shape != (ncol, ncol) or scores.dtype != np.float64 or not scores.flags.f_contiguous:
        raise ValueError(f"out: a Fortran-ordered float64 ({ncol}, {ncol}) array expected")
    raw_a = np.ascontiguousarray(a.couplings.transpose(0, 1, 3, 2))
    raw_b = raw_a if b is a else np.ascontiguousarray(b.couplings.transpose(0, 1, 3, 2))
    run = Run(threads=_threads(threads))
    run.check(_function("tvm_plm_asymmetric_scores")(
        ncol, q, gap_state, a.first, raw_a.shape[0], double_ptr(raw_a), b.first, raw_b.shape[0],
        double_ptr(raw_b), double_ptr(scores), run.pointer))
    return scores


def fit_asymmetric(array: np.ndarray, q: int, w: np.ndarray | None, lh: float, lj: float,
                   tolerance: float, max_iterations: int, history: int, gap_state: int,
                   run: Run):
    """The whole fit on checked arguments: (scores, fields, objective,
    gradient norm, most iterations, columns converged)."""
    nrow, ncol = array.shape
    scores = np.empty((ncol, ncol), dtype=np.float64, order="F")
    fields = np.empty((ncol, q), dtype=np.float64)
    objective, gnorm = ctypes.c_double(), ctypes.c_double()
    iterations, converged = ctypes.c_int32(), ctypes.c_int32()
    run.check(_function("tvm_plm_fit_asymmetric")(
        int_ptr(array), nrow, ncol, q, None if w is None else double_ptr(w), lh, lj,
        tolerance, max_iterations, history, gap_state, double_ptr(scores), double_ptr(fields),
        ctypes.byref(objective), ctypes.byref(gnorm), ctypes.byref(iterations),
        ctypes.byref(converged), run.pointer))
    return scores, fields, objective.value, gnorm.value, iterations.value, converged.value
