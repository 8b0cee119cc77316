"""Pseudo-likelihood Potts models of an alignment, fitted by
libTolvanexModels: the objective and its gradient at any parameters, the
memory a fit needs, and the fit itself (L-BFGS from zero to a stated
tolerance) with its coupling scores.

The model, the order of every sum and the stopping rule are stated in
include/tolvanex_models.h ("Pseudo-likelihood Potts models"); the same codes
and options give the same bits here, in R and on the command line, for every
thread count.
"""

from __future__ import annotations

import ctypes
from dataclasses import dataclass

import numpy as np
from numpy.typing import ArrayLike

from . import library as _library
from . import plm_asymmetric as _asym
from .context import CONTEXT_P, Progress, Run
from .controls import thread_count
from .convert import as_int, as_real, double_ptr, int_ptr
from .dca import codes_array, weights_array

_I64, _I32, _D, _P = ctypes.c_int64, ctypes.c_int32, ctypes.c_double, ctypes.c_void_p
_SIGNATURES = {
    "tvm_plm_memory": [_I64, _I64, _I32, _I32, _P, CONTEXT_P],
    "tvm_plm_objective": [_P, _I64, _I64, _I32, _P, _D, _D, _P, _P, _P, CONTEXT_P],
    "tvm_plm_fit": [_P, _I64, _I64, _I32, _P, _D, _D, _D, _I32, _I32, _I32,
                    _P, _P, _P, _P, _P, _P, _P, CONTEXT_P],
}

#: The field penalty every fit uses unless told otherwise.
LAMBDA_H = 0.01
#: The coupling penalty per unit of (q - 1)(L - 1): lambda_J = 0.01 (q - 1)(L - 1).
LAMBDA_J_SCALE = 0.01
#: L-BFGS correction pairs kept: three keep the fit to nine parameter vectors
#: and converged the kinase fit in as few iterations as five or eight.
HISTORY = 3
#: The stopping tolerance on ||g|| / ||g_0||, g_0 the gradient at the start.
TOLERANCE = 1e-3
#: L-BFGS iterations at most.
MAX_ITERATIONS = 500


def _threads(threads) -> int:
    """The thread count `threads` asks for (-1: every core), errors naming it."""
    try:
        return thread_count(threads)
    except ValueError as err:
        raise ValueError(str(err).replace("jobs:", "threads:", 1)) from None


def _weights(weights: ArrayLike | None, nrow: int) -> np.ndarray | None:
    return None if weights is None else weights_array(weights, nrow)


def _function(name: str):
    fn = getattr(_library.load_models(), name)
    fn.argtypes = _SIGNATURES[name]
    fn.restype = ctypes.c_int
    return fn


def default_lambda_j(ncol: int, q: int = 21) -> float:
    """The coupling penalty of an alignment of `ncol` columns:
    0.01 (q - 1)(ncol - 1).

    Each coupling block enters two conditionals, and each conditional's
    q - 1 free states spread over ncol - 1 partners, so the penalty grows
    with both to keep the couplings of long alignments in check.

    Examples
    --------
    >>> default_lambda_j(259)
    51.6
    """
    return LAMBDA_J_SCALE * (q - 1) * max(ncol - 1, 0)


def parameter_count(ncol: int, q: int = 21) -> int:
    """Fields and couplings of the model: ncol q + ncol (ncol - 1) / 2 q^2.

    Examples
    --------
    >>> parameter_count(3, 2)
    18
    """
    return ncol * q + ncol * (ncol - 1) // 2 * q * q


def available_memory() -> int:
    """Bytes a fit may use when no `memory_limit` is given: the package's one
    budget ($TOLVANEX_MEMORY_LIMIT, else what this machine has available for
    this process; 0 when unknown). A fit that would need more is refused
    before it starts.

    Examples
    --------
    >>> available_memory() > 0
    True
    """
    budget = Run().budget()
    return budget.bytes if budget is not None else 0


def plm_memory(nrow: int, ncol: int, q: int = 21, *, threads: int = 1,
               history: int = HISTORY) -> int:
    """Bytes a pseudo-likelihood fit of an nrow x ncol alignment needs: the
    parameter vectors of L-BFGS ((3 + 2 history) of ncol q + ncol (ncol - 1)
    / 2 q^2 doubles), a row of blocks per thread and the codes' index.

    Parameters
    ----------
    nrow, ncol : int
        The alignment's sequences and columns.
    q : int
        The number of states.
    threads : int
        Threads of the fit (-1: every core).
    history : int
        L-BFGS correction pairs.

    Returns
    -------
    int

    Raises
    ------
    ValueError
        A size, q or history out of range.

    Examples
    --------
    >>> round(plm_memory(5000, 800) / 1e9, 1)
    10.2
    """
    out = ctypes.c_int64()
    run = Run(threads=_threads(threads))
    run.check(_function("tvm_plm_memory")(as_int(nrow, "nrow", 1), as_int(ncol, "ncol", 1),
                                          as_int(q, "q"), as_int(history, "history"),
                                          ctypes.byref(out), run.pointer))
    return int(out.value)


def plm_objective(codes: ArrayLike, x: ArrayLike, *, q: int = 21,
                  weights: ArrayLike | None = None, lambda_h: float = LAMBDA_H,
                  lambda_j: float | None = None,
                  threads: int = 1) -> tuple[float, np.ndarray]:
    """The negative log pseudo-likelihood plus its L2 penalty, and its
    gradient, at the parameters x.

    Parameters
    ----------
    codes : (N, L) integer array
        The alignment's codes, each in [0, q).
    x : 1-D float array
        ``parameter_count(L, q)`` values: h_i(a) at a + i q, then the blocks
        of the pairs i < j in row order, J_ij(a, b) at a + b q in its block.
    q : int
        The number of states (21: the amino acids and the gap).
    weights : (N,) array, optional
        Sequence weights (1 each when not given).
    lambda_h, lambda_j : float
        The penalties (lambda_j: ``default_lambda_j(L, q)`` when None).
    threads : int
        Threads (-1: every core); the bits do not depend on it.

    Returns
    -------
    objective : float
    gradient : 1-D float64 array, the layout of x

    Raises
    ------
    ValueError
        Bad codes, weights, penalties or a wrongly sized x.

    Examples
    --------
    >>> codes = [[0, 1], [1, 1]]
    >>> f, g = plm_objective(codes, np.zeros(parameter_count(2, 2)), q=2, lambda_j=0.0)
    >>> round(f, 6) == round(4 * np.log(2), 6), g.shape
    (True, (8,))
    """
    q = as_int(q, "q", 2, 64)
    array = codes_array(codes, q)
    nrow, ncol = array.shape
    params = np.require(np.asarray(x, dtype=np.float64), requirements=["C", "A"])
    if params.shape != (parameter_count(ncol, q),):
        raise ValueError(f"x: {parameter_count(ncol, q)} parameters expected for {ncol} columns "
                         f"of {q} states, got shape {params.shape}")
    w = _weights(weights, nrow)
    lj = default_lambda_j(ncol, q) if lambda_j is None else as_real(lambda_j, "lambda_j")
    gradient = np.empty_like(params)
    value = ctypes.c_double()
    run = Run(threads=_threads(threads))
    run.check(_function("tvm_plm_objective")(
        int_ptr(array), nrow, ncol, q, None if w is None else double_ptr(w),
        as_real(lambda_h, "lambda_h"), lj, double_ptr(params), ctypes.byref(value),
        double_ptr(gradient), run.pointer))
    return value.value, gradient


@dataclass(frozen=True)
class PlmFit:
    """A fitted pseudo-likelihood Potts model (see `plm_fit`)."""

    scores: np.ndarray          #: (L, L) Frobenius norms of the gauged blocks, gap left out
    fields: np.ndarray          #: (L, q) h_i(a), as fitted (no gauge)
    couplings: np.ndarray | None  #: (P, q, q) J_ij(a, b) of the pairs i < j in row order
    objective: float            #: the objective at the end
    gradient_norm: float        #: its gradient's Euclidean norm at the end
    iterations: int             #: L-BFGS iterations taken
    converged: bool             #: gradient_norm <= tolerance ||g_0||
    lambda_h: float
    lambda_j: float


def plm_fit(codes: ArrayLike, *, q: int = 21, weights: ArrayLike | None = None,
            lambda_h: float = LAMBDA_H, lambda_j: float | None = None,
            tolerance: float = TOLERANCE, max_iterations: int = MAX_ITERATIONS, history: int = HISTORY,
            gap: int | None = -1, threads: int = 1, memory_limit: int | str | None = None,
            progress: Progress | None = None, couplings: bool = False,
            fit: str = "symmetric") -> PlmFit:
    """Fits the Potts model of the alignment by its symmetric
    pseudo-likelihood (L-BFGS from the independent-column fields) and scores
    every pair of columns.

    Parameters
    ----------
    codes : (N, L) integer array
        The alignment's codes, each in [0, q).
    q : int
        The number of states, in [2, 64].
    weights : (N,) array, optional
        Sequence weights (1 each when not given).
    lambda_h, lambda_j : float
        The L2 penalties on the fields and the couplings (lambda_j:
        ``default_lambda_j(L, q)`` when None).
    tolerance : float
        Stop when ||g|| <= tolerance ||g_0|| (g_0: the gradient at the
        start, fields from the columns' frequencies and couplings 0).
    max_iterations : int
        L-BFGS iterations at most.
    history : int
        L-BFGS correction pairs kept, in [1, 64].
    gap : int or None
        The state the scores leave out (-1: the last, q - 1; None: none).
    threads : int
        Threads (-1: every core); the bits do not depend on it.
    memory_limit : str, int or float, optional
        The memory allowed, a size ("2G", "512 MiB", "1e9B"; a number
        without a unit is GiB), or 0 for no limit (default: the memory
        available now).
    progress : callable, optional
        ``progress(stage, done, total)`` after each iteration, stage
        "iteration K: objective F, gradient norm G"; returning False stops.
    couplings : bool
        Keep the fitted couplings (P q^2 doubles; the symmetric fit only).
    fit : {"symmetric", "asymmetric"}
        "asymmetric" fits each column's conditional model on its own
        (memory O(L q^2) per thread, plus the blocks awaiting their partner
        direction): lambda_j then defaults to half the symmetric value, a
        pair's block is (J_ij + J_ji^T) / 2, `objective` is the sum of the
        columns', `iterations` the most any column took and `converged`
        whether every column met the tolerance; progress after each block
        of columns ("columns: K of L fitted"). See `plm_fit_columns` to
        split the columns between processes.

    Returns
    -------
    PlmFit

    Raises
    ------
    ValueError
        Bad codes, weights or options.
    MemoryError
        The fit needs more than memory_limit (JobTooLarge: the message
        gives the estimate), or memory ran out.
    tolvanex.errors.Cancelled
        The progress callback asked to stop; a KeyboardInterrupt.

    Examples
    --------
    >>> rng = np.random.default_rng(0)
    >>> fit = plm_fit(rng.integers(0, 4, (40, 5)), q=4)
    >>> fit.converged, fit.scores.shape, bool((fit.scores == fit.scores.T).all())
    (True, (5, 5), True)
    """
    q = as_int(q, "q", 2, 64)
    array = codes_array(codes, q)
    nrow, ncol = array.shape
    w = _weights(weights, nrow)
    lh = as_real(lambda_h, "lambda_h")
    if fit not in ("symmetric", "asymmetric"):
        raise ValueError(f"fit: 'symmetric' or 'asymmetric', not {fit!r}")
    gap_state = -1 if gap is None else (q - 1 if gap == -1 else as_int(gap, "gap", 0, q - 1))
    run = Run(threads=_threads(threads), memory_limit=memory_limit, progress=progress)
    if fit == "asymmetric":
        return _fit_asymmetric(array, q, w, lh, lambda_j, tolerance, max_iterations, history,
                               gap_state, run, couplings)
    lj = default_lambda_j(ncol, q) if lambda_j is None else as_real(lambda_j, "lambda_j")
    scores = np.empty((ncol, ncol), dtype=np.float64, order="F")
    fields = np.empty((ncol, q), dtype=np.float64)
    pairs = np.empty((ncol * (ncol - 1) // 2, q, q), dtype=np.float64) if couplings else None
    objective, gnorm = ctypes.c_double(), ctypes.c_double()
    iterations, converged = ctypes.c_int32(), ctypes.c_int32()
    run.check(_function("tvm_plm_fit")(
        int_ptr(array), nrow, ncol, q, None if w is None else double_ptr(w), lh, lj,
        as_real(tolerance, "tolerance"), as_int(max_iterations, "max_iterations", 0),
        as_int(history, "history"), gap_state, double_ptr(scores), double_ptr(fields),
        None if pairs is None else double_ptr(pairs), ctypes.byref(objective),
        ctypes.byref(gnorm), ctypes.byref(iterations), ctypes.byref(converged), run.pointer))
    if pairs is not None:
        # Stored a + b q within a block: (b, a) in C order; give J[p, a, b].
        pairs = np.ascontiguousarray(pairs.transpose(0, 2, 1))
    return PlmFit(scores=scores, fields=fields, couplings=pairs, objective=objective.value,
                  gradient_norm=gnorm.value, iterations=iterations.value,
                  converged=bool(converged.value), lambda_h=lh, lambda_j=lj)


def _fit_asymmetric(array, q, w, lh, lambda_j, tolerance, max_iterations, history, gap_state,
                    run, couplings) -> PlmFit:
    if couplings:
        raise ValueError("couplings: the asymmetric fit keeps no pair blocks; "
                         "plm_fit_columns gives each column's")
    ncol = array.shape[1]
    if ncol < 2:
        raise ValueError(f"codes: at least two columns are needed, got {ncol}")
    lj = _asym.default_lambda_j(ncol, q) if lambda_j is None else as_real(lambda_j, "lambda_j")
    scores, fields, objective, gnorm, iterations, met = _asym.fit_asymmetric(
        array, q, w, lh, lj, as_real(tolerance, "tolerance"),
        as_int(max_iterations, "max_iterations", 0), as_int(history, "history"), gap_state, run)
    return PlmFit(scores=scores, fields=fields, couplings=None, objective=objective,
                  gradient_norm=gnorm, iterations=iterations, converged=met == ncol,
                  lambda_h=lh, lambda_j=lj)
