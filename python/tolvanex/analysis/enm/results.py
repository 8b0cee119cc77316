"""What an elastic network model gives: its result (`Fluctuations`), its
refusal of a network that is not rigid (`NetworkInPieces`), the models'
constants and the zero-mode rule."""

from __future__ import annotations

import contextlib
from typing import Callable, ContextManager, NamedTuple, Optional

import numpy as np

from ..._bindings import elastic_network as _lib

StepHook = Optional[Callable[[str], ContextManager]]

MODELS = ("anm", "gnm")
SPRINGS = ("cutoff", "inverse-square", "hinsen")
SOLVERS = ("auto", "dense", "sparse")
EIGENSOLVERS = ("auto", "evd", "evr", "subset")
# auto's size rule, the library's (TVM_SPARSE_FROM), passed to its choice of
# solver from here so that a bench can move it: the sparse path from these
# many nodes on. Measured
# (bench/enm_scaling.md, one core, best of nine): it is the faster from 60
# nodes on (ANM 4.2 -> 1.7 ms, GNM 1.6 -> 0.5 ms at 60 nodes; 10 -> 3.6 ms at
# 100); below 100 nodes the gain is a few milliseconds beside the 0.1 s of
# starting Python, and the dense path keeps there the bits of the library's
# pseudo-inverse that R's dense path reproduces.
SPARSE_FROM = {"anm": _lib.SPARSE_FROM, "gnm": _lib.SPARSE_FROM}
DEFAULT_CUTOFF = {"anm": 15.0, "gnm": 10.0}
RIGID_MODES = {"anm": 6, "gnm": 1}
# The fewest nodes of a model with its rigid motions: two ANM nodes have
# five, not six. The one rule of R, Python and the command line.
MIN_NODES = {"anm": 3, "gnm": 2}

SpringFunction = Callable[[np.ndarray, np.ndarray], np.ndarray]


def _step(steps: StepHook, what: str) -> ContextManager:
    return contextlib.nullcontext() if steps is None else steps(what)


class NetworkInPieces(ValueError):
    """The network has more zero modes than the model's rigid motions (6
    for ANM, 1 for GNM; a zero mode is an eigenvalue at most
    `ZERO_MODE_TOLERANCE` of the largest, on either solver): it falls apart
    into pieces, some nodes are held by too few springs, or it has another
    free motion (a hinge, nodes nearly on a line or in a plane), and their
    fluctuations are unbounded.

    Attributes
    ----------
    zero_modes : int
        Zero eigenvalues found (of those computed).
    expected : int
        The model's rigid motions.
    loose : list of int
        The nodes (0-based) outside the network's largest piece, or, when
        the contact graph is in one piece, the ANM nodes with fewer than
        three contacts, or else those the free motion moves most.
    gap : float
        The smallest distance between the largest piece and the rest (NaN
        for a network in one piece): far beyond the cut-off, the pieces are
        separate molecules rather than a cut-off too short.

    Examples
    --------
    >>> xyz = np.vstack([np.eye(3) * 3.8, np.eye(3) * 3.8 + 100.0])
    >>> try:
    ...     elastic_network(xyz, "gnm", 6.0)
    ... except NetworkInPieces as err:
    ...     print(err.zero_modes, err.loose)
    2 [3, 4, 5]
    """

    def __init__(self, message: str, zero_modes: int, expected: int, loose: list[int],
                 gap: float = float("nan")):
        super().__init__(message)
        self.zero_modes, self.expected, self.loose = zero_modes, expected, loose
        self.gap = gap


class Fluctuations(NamedTuple):
    """What `elastic_network` (and `anm_fluctuations`) computes.

    Attributes
    ----------
    fluctuations : (N,) numpy.ndarray
        Each node's predicted mean-square fluctuation: the trace of its
        3 x 3 diagonal block of the ANM pseudo-inverse, or its diagonal
        element of the GNM one (in the squared unit of the coordinates
        over the unit of the spring constants).
    eigenvalues : numpy.ndarray
        The eigenvalues computed, ascending (all 3N or N of them, or the
        zero modes and the `n_modes` lowest others).
    contacts : int
        Pairs of nodes within the cut-off (every pair without a cut-off).
    zero_modes : int
        Eigenvalues at most `ZERO_MODE_TOLERANCE` (1e-8) of the largest in
        magnitude (6 for a rigid ANM, 1 for a GNM in one piece); of the
        largest of the whole spectrum with a mode subset too.
    model : str
        "anm" or "gnm".
    cutoff : float
        The contact radius in angstrom (inf: every pair).
    springs : str
        The spring constants: "cutoff" (unit), "inverse-square", "hinsen"
        or "function".
    modes : int
        Non-zero modes summed.
    all_modes : bool
        Whether those are every non-zero mode.
    eigensolver : str
        The eigensolver: "auto" (every mode, LAPACK's driver chosen by the
        spectrum: dsyevr's bits, or divide and conquer on a symmetric
        assembly's repeated levels), "evr" (LAPACK's relatively robust
        representations, every mode), "evd" (LAPACK divide and conquer, every mode), "subset"
        (evr for the modes summed only) on the dense path, all three
        through libTolvanexModels' one dense entry
        (`tolvanex._bindings.eigen.symmetric_eigen`); "selected inversion"
        (every mode, from the sparse Cholesky factor) or "shift-invert
        Lanczos" on the sparse one.
    vectors : numpy.ndarray or None
        The eigenvectors as columns, in the order of `eigenvalues`, when
        asked for (`keep_vectors=True`); each with its component of
        largest magnitude positive (the first such on ties), on both
        paths.
    cross_correlations : (N, N) numpy.ndarray or None
        The normalised covariance of the nodes' motions, when asked for.
    loose : list of int
        Nodes whose motion the network does not bound (only with
        ``pieces="allow"``; empty otherwise).

    solver : str
        The path that ran: "dense" or "sparse".
    residual : float
        The check of the result: with every mode, |H x - b| / |b| for x the
        pseudo-inverse times a fixed probe b (its zero-mode part removed);
        with a mode subset, the largest |H v - lambda v| / |H| of its modes.
    condition : float
        The condition number: the largest eigenvalue over the lowest
        non-zero one (the sparse path's estimate from a few Lanczos steps;
        with a mode subset on the dense path, the largest by the same
        Lanczos on the dense matrix, `normal_modes.largest_eigenvalue`).
    accuracy : float
        The relative accuracy the condition leaves, max(1e-12,
        100 * 2**-52 * condition) (`sparse_network.accuracy_bound`): the two
        solvers' fluctuations agree to within it. NaN without
        libTolvanexModels.
    memory : int
        The path's memory estimate in bytes (checked before the work).
    factor_nonzeros : int
        Non-zeros of the sparse Cholesky factor (0 on the dense path).
    correlation_nodes : numpy.ndarray or None
        The nodes of `cross_correlations` when a set of them was asked for.
    pairs : (2, P) numpy.ndarray or None
        The contact pairs i < j of `pair_correlations`.
    pair_correlations : (P,) numpy.ndarray or None
        The normalised covariance of each contact pair, when asked for.
    bfactor_fits : BfactorFits or None
        With `bfactors` given, the line to them and Pearson's r over every
        node with a B-factor and per chain (`bfactor_fits`), computed once
        by the library.

    Examples
    --------
    >>> xyz = np.random.default_rng(1).normal(scale=4.0, size=(20, 3))
    >>> result = elastic_network(xyz, "gnm")
    >>> result.fluctuations.shape, result.modes, result.all_modes
    ((20,), 19, True)
    """

    fluctuations: np.ndarray
    eigenvalues: np.ndarray
    contacts: int
    zero_modes: int
    model: str = "anm"
    cutoff: float = 15.0
    springs: str = "cutoff"
    modes: int = 0
    all_modes: bool = True
    eigensolver: str = "auto"
    vectors: Optional[np.ndarray] = None
    cross_correlations: Optional[np.ndarray] = None
    loose: list = []
    solver: str = "dense"
    residual: float = float("nan")
    condition: float = float("nan")
    accuracy: float = float("nan")
    memory: int = 0
    factor_nonzeros: int = 0
    correlation_nodes: Optional[np.ndarray] = None
    pairs: Optional[np.ndarray] = None
    pair_correlations: Optional[np.ndarray] = None
    bfactor_fits: Optional[object] = None


# The rigidity rule of both solvers (libTolvanexModels' TVM_ZERO_MODE_TOLERANCE,
# which the sparse path applies to its Lanczos estimates of the extremes).
ZERO_MODE_TOLERANCE = 1e-8
# Fewer right digits than this and the command line warns.
WARN_BELOW_DIGITS = 8


def count_zero_modes(eigenvalues: np.ndarray, tolerance: float = ZERO_MODE_TOLERANCE,
                     scale: Optional[float] = None) -> int:
    """How many eigenvalues are zero to within `tolerance` of the largest
    (or of `scale`, when only some eigenvalues are known).

    Parameters
    ----------
    eigenvalues : array_like
    tolerance : float, default 1e-8
        Relative to the largest magnitude (or to `scale`).
    scale : float, optional
        The magnitude to compare with, instead of the largest given.

    Returns
    -------
    int

    Examples
    --------
    >>> count_zero_modes(np.array([1e-15, -2e-14, 0.5, 3.0]))
    2
    """
    values = np.abs(np.asarray(eigenvalues, dtype=np.float64))
    if values.size == 0:
        return 0
    top = values.max() if scale is None else scale
    # <=, so that a matrix of zeros (no contact at all) has only zero modes.
    return int((values <= tolerance * top).sum())


_SPARSE_STATE: dict = {}


def _sparse_available() -> bool:
    """Whether libTolvanexModels' sparse path is built (asked once)."""
    if "ok" not in _SPARSE_STATE:
        from ..._bindings import enm as sparse_network

        _SPARSE_STATE["ok"] = sparse_network.available()
    return _SPARSE_STATE["ok"]


def _accuracy(condition: float) -> float:
    """The relative accuracy the library states for a condition number
    (NaN without libTolvanexModels)."""
    if not _sparse_available():
        return float("nan")
    from ..._bindings import enm as sparse_network

    return sparse_network.accuracy_bound(condition)
