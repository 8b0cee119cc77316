"""Direct couplings of an alignment from its pseudo-likelihood Potts model:
sequence weights, the fit, its Frobenius scores and their average-product
correction, in one call. Values in, values out."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Callable

import numpy as np
from numpy.typing import ArrayLike

from .._bindings import dca as _dc
from .._bindings.convert import as_int
from .._bindings import plm as _potts
from .coevolution import average_product_correction


@dataclass(frozen=True)
class PlmCouplings:
    """The result of `plm_couplings`."""

    scores: np.ndarray          #: (L, L) raw Frobenius norms of the gauged blocks (gap left out)
    apc: np.ndarray             #: (L, L) the scores after the average-product correction
    objective: float            #: the fit's final objective
    iterations: int             #: L-BFGS iterations taken
    gradient_norm: float        #: the gradient's Euclidean norm at the end
    converged: bool             #: whether the tolerance was met
    fields: np.ndarray          #: (L, q) fitted fields h_i(a)
    couplings: np.ndarray | None  #: (P, q, q) J_ij(a, b) of pairs i < j (row order), if kept
    weights: np.ndarray         #: (N,) the sequence weights used
    meff: float                 #: their sum
    lambda_h: float             #: the field penalty used
    lambda_j: float             #: the coupling penalty used


def plm_couplings(codes: ArrayLike, q: int = 21, weights: ArrayLike | None = None,
                  threshold: float = 0.8, lambda_h: float = _potts.LAMBDA_H,
                  lambda_j: float | None = None, tolerance: float = _potts.TOLERANCE,
                  max_iterations: int = _potts.MAX_ITERATIONS, threads: int = 1,
                  progress: Callable[[str, float, float], object] | None = None, *,
                  gap: int | None = -1, history: int = _potts.HISTORY,
                  memory_limit: int | str | None = None, couplings: bool = False,
                  fit: str = "symmetric") -> PlmCouplings:
    """Direct couplings of every pair of columns from the symmetric
    pseudo-likelihood Potts model (plmDCA), with APC.

    The model has fields h_i(a) and couplings J_ij(a, b) over all q states
    (the gap too) and minimises f = -sum_n w_n sum_i log P(x_i^n | x_\\i^n)
    + lambda_h ||h||^2 + lambda_j ||J||^2 (each pair i < j once) by L-BFGS;
    a pair's score is the Frobenius norm of its block in the zero-sum gauge,
    the gap state left out, and `apc` its average-product correction. The
    same codes and options give the same bits for every `threads`.

    Parameters
    ----------
    codes : (N, L) integer array
        The alignment's codes in [0, q) (protein: 0..19 amino acids, 20 the
        gap).
    q : int
        The number of states (21 for protein).
    weights : (N,) array, optional
        Sequence weights; by default ``sequence_weights(codes, threshold)``
        (1 / the number of sequences more than `threshold` identical).
    threshold : float
        Identity threshold of the default weights.
    lambda_h : float
        Penalty on the fields (0.01).
    lambda_j : float, optional
        Penalty on the couplings; default 0.01 (q - 1)(L - 1).
    tolerance : float
        Stop when ||g|| <= tolerance ||g_0|| (Euclidean norms over every
        parameter; g_0 at the start: the columns' log frequencies as fields,
        couplings 0).
    max_iterations : int
        L-BFGS iterations at most.
    threads : int
        Threads (-1: every core).
    progress : callable, optional
        ``progress(stage, done, total)`` after each iteration; the stage is
        "iteration K: objective F, gradient norm G"; returning False stops.
    gap : int or None
        The state the scores leave out: -1 the last (q - 1), None none.
    history : int
        L-BFGS correction pairs.
    memory_limit : str, int or float, optional
        The memory allowed, a size ("2G", "512 MiB", "1e9B"; a number
        without a unit is GiB), or 0 for no limit (default: the memory
        available now); a fit that would need more is refused before it
        starts.
    couplings : bool
        Keep the fitted couplings in the result (the symmetric fit only).
    fit : {"symmetric", "asymmetric"}
        "asymmetric": each column's conditional model fitted on its own (see
        `plm_fit`), for alignments whose symmetric fit does not fit in
        memory; lambda_j then defaults to 0.005 (q - 1)(L - 1).

    Returns
    -------
    PlmCouplings
        ``.scores``, ``.apc``, ``.objective``, ``.iterations``,
        ``.gradient_norm``, ``.converged``, ``.fields``, ``.couplings``,
        ``.weights``, ``.meff``, ``.lambda_h``, ``.lambda_j``.

    Raises
    ------
    ValueError
        Bad codes, weights or options, or fewer than two columns.
    MemoryError
        The fit needs more than memory_limit bytes (the message gives the
        estimate), or memory ran out.
    KeyboardInterrupt
        The progress callback asked to stop.

    Examples
    --------
    >>> rng = np.random.default_rng(0)
    >>> codes = rng.integers(0, 21, (50, 8))
    >>> codes[:, 5] = codes[:, 2]                  # two columns that always agree
    >>> result = plm_couplings(codes)
    >>> result.converged, int(np.argmax(result.scores[2]))
    (True, 5)
    """
    array = _dc.codes_array(codes, as_int(q, "q", 2, 64))
    if array.shape[1] < 2:
        raise ValueError(f"codes: at least two columns are needed, got {array.shape[1]}")
    if weights is None:
        w, meff = _dc.sequence_weights(array, threshold, q=q, jobs=_potts._threads(threads),
                                       progress=progress)
    else:
        w = _dc.weights_array(weights, array.shape[0])
        meff = float(np.sum(w))
    fit = _potts.plm_fit(array, q=q, weights=w, lambda_h=lambda_h, lambda_j=lambda_j,
                         tolerance=tolerance, max_iterations=max_iterations, history=history,
                         gap=gap, threads=threads, memory_limit=memory_limit,
                         progress=progress, couplings=couplings, fit=fit)
    return PlmCouplings(scores=fit.scores, apc=average_product_correction(fit.scores),
                        objective=fit.objective, iterations=fit.iterations,
                        gradient_norm=fit.gradient_norm, converged=fit.converged,
                        fields=fit.fields, couplings=fit.couplings, weights=w, meff=meff,
                        lambda_h=fit.lambda_h, lambda_j=fit.lambda_j)
