"""Elastic network models of structures: predicted fluctuations, their
cross-correlations and their fit to experimental B-factors.

Two models on the library's routines, from one contact map (`contactDist`):

- ANM (anisotropic network model): the 3N x 3N Hessian of a spring
  network (`buildHess`, spring constants from the host), its eigenpairs,
  and the pseudo-inverse (`invHess`) without the six zero modes (rigid
  translations and rotations);
- GNM (Gaussian network model): the N x N Kirchhoff matrix, built exactly
  here (minus the spring constant at each contact, the sum of a node's
  spring constants on the diagonal; with unit springs -1 and the degree),
  its eigenpairs, and the pseudo-inverse at order N without its one zero
  mode.

A node's mean-square fluctuation is the trace of its 3 x 3 diagonal block
of the ANM pseudo-inverse, or its diagonal element of the GNM one. Only
those elements are summed, on the host, in the library's own order of
operations for `invHess` (each element starts at 0.0 and receives, for the
positions m = skip .. n-1 in ascending order, the term (v[i] * v[j]) /
lambda[m], product first), so every reported value is bit for bit what the
library's full pseudo-inverse holds at that element, at a small fraction of
its cost. Cross-correlations need the whole pseudo-inverse; it comes from
the library (`tolvanex.routines.network.pseudo_inverse`, with `jobs`).

Values in, values out: nothing here prints, plots or reads files. A long
computation takes an optional `steps` hook, a callable that receives the
name of each step and returns a context manager around it (the command
line times them with it).
"""

from __future__ import annotations

import contextlib
import numbers
import re
from typing import Callable, ContextManager, NamedTuple, Optional, Sequence, Union

import numpy as np

from .._words import plural
from ..routines.network import contact_network, hessian, pseudo_inverse
from .._bindings.eigen import largest_eigenvalue, symmetric_eigen
from ..parallel.executors import thread_count, thread_pool
from ..parallel.memory import (JobTooLarge, format_size, memory_budget,
                               refuse_if_too_large)

StepHook = Optional[Callable[[str], ContextManager]]

MODELS = ("anm", "gnm")
SPRINGS = ("cutoff", "inverse-square", "hinsen")
SOLVERS = ("auto", "dense", "sparse")
EIGENSOLVERS = ("evd", "evr", "subset")
# auto's size rule: the sparse path from these many nodes on. Measured
# (bench/enm_scaling.md, one core, best of nine): it is the faster from 60
# nodes on (ANM 4.2 -> 1.7 ms, GNM 1.6 -> 0.5 ms at 60 nodes; 10 -> 3.6 ms at
# 100); below 100 nodes the gain is a few milliseconds beside the 0.1 s of
# starting Python, and the dense path keeps there the bits of the library's
# pseudo-inverse that R's dense path reproduces.
SPARSE_FROM = {"anm": 100, "gnm": 100}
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
        The eigensolver: "evr" (LAPACK's relatively robust representations,
        every mode), "evd" (LAPACK divide and conquer, every mode), "subset"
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
    eigensolver: str = "evr"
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


# --- spring constants -----------------------------------------------------


def hinsen_springs(distance: np.ndarray, rmin: float = 2.9) -> np.ndarray:
    """Hinsen's C-alpha force field (Hinsen et al. 2000, Chem. Phys. 261,
    25-37), in bio3d's units (kJ/mol/Å²) and with its floor on distances.

    k(r) = (8.6e5 * t - 2.39e5) * 1e-2   for r < 4 Å (neighbours along the
    backbone), (128 / t^6) * 1e-2 otherwise, with t = r / 10 (nm) and r
    raised to `rmin` (2.9 Å) where it is smaller. Every pair interacts (no
    cut-off).

    Parameters
    ----------
    distance : array_like
        Distances in angstrom.
    rmin : float, default 2.9
        The floor on distances.

    Returns
    -------
    numpy.ndarray
        The spring constants, same shape.

    Examples
    --------
    >>> hinsen_springs(np.array([3.8, 6.0])).round(3).tolist()
    [878.0, 27.435]
    """
    r = np.maximum(np.asarray(distance, dtype=np.float64), rmin)
    t = r / 10.0  # in nm, the unit of the published constants
    t2 = t * t
    # Products, not a power function: the R package computes the same
    # operations and gets the same bits.
    near = (8.6e5 * t - 2.39e5) * 1e-2
    far = (128.0 / ((t2 * t2) * t2)) * 1e-2
    return np.where(r < 4.0, near, far)


def inverse_square_springs(distance: np.ndarray) -> np.ndarray:
    """The parameter-free ANM's spring constants (Yang et al. 2009, PNAS
    106, 12347-12352; bio3d's "pfanm"): k(r) = 1 / r^2, every pair.

    Parameters
    ----------
    distance : array_like
        Distances in angstrom (0 gives inf).

    Returns
    -------
    numpy.ndarray
        The spring constants, same shape.

    Examples
    --------
    >>> inverse_square_springs(np.array([2.0, 10.0])).tolist()
    [0.25, 0.01]
    """
    r = np.asarray(distance, dtype=np.float64)
    with np.errstate(divide="ignore"):
        return 1.0 / (r * r)


def _separations(chains: Optional[Sequence[str]], n: int) -> np.ndarray:
    """|i - j| within a chain, inf between chains."""
    index = np.arange(n, dtype=np.float64)
    separation = np.abs(index[:, None] - index[None, :])
    if chains is not None:
        labels = np.asarray(list(chains))
        separation[labels[:, None] != labels[None, :]] = np.inf
    return separation


def spring_constants(network, springs: Union[str, float, SpringFunction] = "cutoff",
                     chains: Optional[Sequence[str]] = None,
                     labels: Optional[Sequence[str]] = None) -> np.ndarray:
    """The N x N spring-constant matrix of a contact network (read by the
    Hessian and the Kirchhoff matrix only at contacts).

    Parameters
    ----------
    network : ContactNetwork
        From `tolvanex.routines.network.contact_network`.
    springs : str, float or callable
        "cutoff": 1 within the cut-off; a number: that constant;
        "inverse-square": 1 / r^2; "hinsen": `hinsen_springs`; a callable
        ``f(distance, separation)`` of two N x N arrays (distance in
        angstrom from the network's squared distances, sequence separation
        |i - j| within a chain and inf between chains) returning N x N
        spring constants.
    chains : sequence of str, optional
        Each node's chain, for the separations (one chain by default).
    labels : sequence of str, optional
        How error messages name the nodes.

    Returns
    -------
    (N, N) float64 array, Fortran order.

    Raises
    ------
    ValueError
        A spring constant at a contact is negative or not finite (the
        message names the first such contacts). Zero is allowed: that
        contact has no spring, and a network left without enough springs
        is reported by `elastic_network` as in pieces.

    Examples
    --------
    >>> from tolvanex.routines.network import contact_network
    >>> net = contact_network(np.array([[0.0, 0, 0], [2, 0, 0], [0, 4, 0]]), 10.0)
    >>> spring_constants(net, "inverse-square")[0, 1:].tolist()
    [0.25, 0.0625]
    """
    n = network.sq_dist.shape[0]
    if isinstance(springs, str):
        if springs == "cutoff":
            return np.ones((n, n), order="F")
        if springs not in SPRINGS:
            raise ValueError(f"springs: one of {', '.join(SPRINGS)}, a number or a function "
                             f"is expected, got {springs!r}")
        distance = np.sqrt(network.sq_dist)
        values = inverse_square_springs(distance) if springs == "inverse-square" \
            else hinsen_springs(distance)
    elif callable(springs):
        distance = np.sqrt(network.sq_dist)
        values = np.asarray(springs(distance, _separations(chains, n)), dtype=np.float64)
        if values.shape != (n, n):
            raise ValueError(f"springs: the function returned shape {values.shape}, "
                             f"({n}, {n}) expected")
    else:
        value = float(springs)
        # A negative spring pushes its nodes apart: the "Hessian" is then no
        # energy's and its pseudo-inverse holds numbers without a meaning.
        if not (np.isfinite(value) and value >= 0):
            raise ValueError(f"springs: a finite, non-negative spring constant is expected, "
                             f"got {value}")
        return np.full((n, n), value, order="F")
    values = np.array(values, dtype=np.float64, order="F")
    np.fill_diagonal(values, 0.0)
    _check_springs(values, network.contacts, labels)
    return values


def _check_springs(values: np.ndarray, contacts: np.ndarray,
                   labels: Optional[Sequence[str]], limit: int = 3) -> None:
    """Raises naming the first contacts (i < j) whose spring constant is
    negative or not finite."""
    bad = np.argwhere(np.triu(contacts.astype(bool) & ~(np.isfinite(values) & (values >= 0)), 1))
    if not bad.size:
        return
    def name(k: int) -> str:
        return labels[k] if labels is not None else f"node {k}"
    shown = ", ".join(f"{name(int(i))} - {name(int(j))} ({values[i, j]!r})"
                      for i, j in bad[:limit])
    more = f" and {len(bad) - limit} more" if len(bad) > limit else ""
    count = f"{len(bad)} contacts have" if len(bad) > 1 else "1 contact has"
    raise ValueError(f"springs: spring constants must be finite and non-negative; {count} "
                     f"one that is not: {shown}{more}")


def kirchhoff(network, springs) -> np.ndarray:
    """The GNM's N x N Kirchhoff matrix: -k at each contact, the sum of the
    node's spring constants on the diagonal (added in ascending column
    order); with unit springs, -1 and the degree.

    Parameters
    ----------
    network : ContactNetwork
        From `tolvanex.routines.network.contact_network`.
    springs : (N, N) array_like
        Spring constants, read at the contacts (`spring_constants`).

    Returns
    -------
    (N, N) float64 array, Fortran order.

    Examples
    --------
    >>> from tolvanex.routines.network import contact_network
    >>> net = contact_network(np.array([[0.0, 0, 0], [3, 0, 0], [6, 0, 0]]), 4.0)
    >>> kirchhoff(net, np.ones((3, 3))).tolist()
    [[1.0, -1.0, 0.0], [-1.0, 2.0, -1.0], [0.0, -1.0, 1.0]]
    """
    linked = network.contacts == 1
    weights = np.where(linked, springs, 0.0)
    degree = np.zeros(weights.shape[0])
    for j in range(weights.shape[1]):  # one column at a time: a fixed order
        degree += weights[:, j]
    matrix = np.asfortranarray(np.where(linked, -weights, 0.0))  # +0.0 off the contacts
    matrix[np.diag_indices_from(matrix)] = degree
    return matrix


# --- threads ------------------------------------------------------------------


def _workers(jobs: Optional[int]) -> int:
    """Threads for the sums: one unless asked (the package's jobs rule)."""
    return 1 if jobs is None else thread_count(jobs)


# --- the exact sums ---------------------------------------------------------


def _diagonal_rows(vectors: np.ndarray, columns: np.ndarray, values: np.ndarray,
                   rows: slice, block: int = 128) -> np.ndarray:
    part = vectors[rows]
    acc = np.zeros(part.shape[0])
    for start in range(0, len(columns), block):
        cols = columns[start:start + block]
        terms = np.empty((part.shape[0], len(cols) + 1))
        terms[:, 0] = acc
        picked = part[:, cols]
        np.multiply(picked, picked, out=terms[:, 1:])
        terms[:, 1:] /= values[start:start + block]
        # A running sum along each row: strictly left to right.
        acc = np.add.accumulate(terms, axis=1)[:, -1].copy()
    return acc


def pseudo_inverse_diagonal(vectors, eigenvalues, modes=None, skip: int = 6,
                            jobs: Optional[int] = 1) -> np.ndarray:
    """The diagonal of `tolvanex.routines.network.pseudo_inverse(vectors,
    eigenvalues, modes, skip)`, bit for bit, without the rest of it.

    Element i is 0.0 plus, for positions m = skip .. n-1 in ascending
    order, (v[i] * v[i]) / eigenvalues[m] with v the column modes[m],
    added one at a time: the library's order for that element.

    Parameters
    ----------
    vectors : (n, c) array_like
        Eigenvectors as columns (c may be smaller than n: only the listed
        columns are read).
    eigenvalues : (p,) array_like
        Position m goes with modes[m].
    modes : (p,) array_like of int, optional
        0-based column numbers (default 0 .. p-1).
    skip : int
        Leading positions left out.
    jobs : int, optional
        Threads, each summing a block of rows (-1: every core).

    Returns
    -------
    (n,) float64 array

    Examples
    --------
    >>> v = np.linalg.eigh(np.array([[2.0, -1.0], [-1.0, 2.0]]))
    >>> pseudo_inverse_diagonal(v[1], v[0], skip=0).tolist()
    [0.6666666666666665, 0.6666666666666665]
    """
    vectors = np.asarray(vectors, dtype=np.float64)
    values = np.asarray(eigenvalues, dtype=np.float64)
    columns = np.arange(len(values)) if modes is None else np.asarray(modes, dtype=np.intp)
    columns, values = columns[skip:], values[skip:]
    n = vectors.shape[0]
    workers = min(_workers(jobs), max(1, n // 256))
    if workers == 1:
        return _diagonal_rows(vectors, columns, values, slice(0, n))
    bounds = np.linspace(0, n, workers + 1).astype(int)
    parts = thread_pool(workers).map(
        lambda k: _diagonal_rows(vectors, columns, values, slice(bounds[k], bounds[k + 1])),
        range(workers))
    return np.concatenate(list(parts))


def _padded(vectors: np.ndarray, values: np.ndarray, skip: int):
    """An n x n eigenvector matrix, mode list and eigenvalue list that make
    the library sum exactly the given columns after `skip` (the columns
    beyond them are zero pages that are never read)."""
    n, c = vectors.shape
    if c == n:
        return vectors, values, None, skip
    full = np.zeros((n, n), order="F")
    full[:, :c] = vectors
    used = c - skip
    modes = np.zeros(n, dtype=np.int64)
    modes[n - used:] = np.arange(skip, c)
    lam = np.ones(n)
    lam[n - used:] = values[skip:]
    return full, lam, modes, n - used


def _cross_correlations(vectors, values, skip, model, jobs) -> np.ndarray:
    full, lam, modes, start = _padded(vectors, values, skip)
    pinv = pseudo_inverse(full, lam, modes=modes, skip=start,
                          jobs=1 if jobs is None else jobs)
    if model == "anm":
        n = pinv.shape[0] // 3
        traces = (pinv[0::3, 0::3] + pinv[1::3, 1::3]) + pinv[2::3, 2::3]
    else:
        n, traces = pinv.shape[0], pinv
    del pinv
    d = np.sqrt(np.diagonal(traces).copy())
    out = traces / (d[:, None] * d[None, :])  # one rounding per element: symmetric
    return np.asarray(out[:n, :n], order="F")


# --- eigen-decompositions ---------------------------------------------------


def _eigen(matrix: np.ndarray, wanted: Optional[int], eigensolver: str):
    """Ascending eigenvalues and their vectors from the companion's one
    dense entry (the same call R makes): all of them, or with "subset" the
    `wanted` lowest (every one when `wanted` is None: the modes summed are
    then every mode). `matrix` is overwritten."""
    count = wanted if eigensolver == "subset" else None
    values, vectors = symmetric_eigen(matrix, count, "evd" if eigensolver == "evd" else "evr",
                                      overwrite=True)
    return values, vectors, eigensolver


def _components(contacts: np.ndarray) -> np.ndarray:
    """Each node's piece (connected component) of the contact graph."""
    n = contacts.shape[0]
    label = np.full(n, -1)
    piece = 0
    for seed in range(n):
        if label[seed] >= 0:
            continue
        frontier = np.array([seed])
        label[seed] = piece
        while frontier.size:
            reached = np.flatnonzero(contacts[:, frontier].any(axis=1) & (label < 0))
            label[reached] = piece
            frontier = reached
        piece += 1
    return label


def _loose_nodes(contacts: np.ndarray, model: str) -> tuple[list[int], int]:
    """The nodes outside the largest piece of the contact graph (or, in one
    piece, the ANM nodes with fewer than three contacts), and the number of
    pieces."""
    label = _components(contacts)
    if label.max() > 0:
        largest = np.bincount(label).argmax()
        return [int(k) for k in np.flatnonzero(label != largest)], int(label.max()) + 1
    if model == "anm":
        return [int(k) for k in np.flatnonzero(contacts.sum(axis=0) < 3)], 1
    return [], 1


def _describe(nodes: list[int], labels: Optional[Sequence[str]], limit: int = 12) -> str:
    names = [labels[k] if labels is not None else f"node {k}" for k in nodes[:limit]]
    more = f" and {len(nodes) - limit} more" if len(nodes) > limit else ""
    return ", ".join(names) + more


def _check_apart(sq_dist: np.ndarray, model: str, labels: Optional[Sequence[str]]) -> None:
    """Raises naming the first two nodes at one position: the ANM's spring
    between them has no direction (its Hessian block is 0/0), and a 1/r^2
    spring is infinite."""
    same = np.argwhere(np.triu(sq_dist == 0.0, 1))
    if same.size:
        why = "the ANM's spring between them has no direction" if model == "anm" \
            else "the 1/r^2 spring between them is infinite"
        first, second = (_describe([int(k)], labels) for k in same[0])
        raise ValueError(f"coords: {first} and {second} are at the same position ({why})")


def dense_memory(n: int, model: str = "anm", n_modes: Optional[int] = None,
                 cross_correlations: bool = False) -> int:
    """Peak bytes of the dense path for `n` nodes: the largest of its three
    phases, each counting the arrays alive at once.

    - building: the contact network (four N x N doubles and an N x N int32
      map), the spring-constant matrix and one temporary of its size, and
      the Hessian (3N x 3N) or the Kirchhoff matrix and its two
      temporaries;
    - decomposing: the matrix, the eigenvectors computed (all, or the zero
      modes and `n_modes`), LAPACK's workspace (26 doubles a row) and the
      contact map kept for the rigidity check;
    - cross-correlations: the eigenvectors, the whole pseudo-inverse (and
      the padded eigenvector matrix of a mode subset) and two N x N results;

    and beside the largest, BLAS's packing buffers and the host's small
    arrays. Within 2x of the measured peak from 10 to 2,000 nodes
    (bench/memory_estimates.md).

    Parameters
    ----------
    n : int
        Nodes.
    model : {"anm", "gnm"}
    n_modes : int, optional
        Non-zero modes summed (every mode by default).
    cross_correlations : bool
        Whether the N x N cross-correlations are computed too.

    Returns
    -------
    int

    Examples
    --------
    >>> round(dense_memory(20000) / 2 ** 30, 1)   # the ANM of 20,000 residues, in GiB
    55.1
    """
    m = 3 * n if model == "anm" else n
    nn, mm = n * n, m * m
    k = m if n_modes is None else min(m, n_modes + RIGID_MODES[model])
    building = 36 * nn + 16 * nn + (8 * mm if model == "anm" else 8 * mm + 16 * nn)
    decomposing = 4 * nn + 8 * mm + 8 * m * k + 8 * 26 * m
    correlating = 0
    if cross_correlations:
        correlating = 8 * m * k + 8 * mm + (8 * mm if k < m else 0) + 16 * nn
    # The pages BLAS touches of its packing buffers (two blocks of the
    # matrix, up to the 2 MiB its blocking uses) and the host's small
    # arrays: what dominates below a hundred nodes (bench/memory_estimates.md).
    small = min(16 * mm, 2 << 20) + (64 << 10)
    return int(max(building, decomposing, correlating) + small)


def _pair_product(model: str, first: np.ndarray, second: np.ndarray, k: np.ndarray,
                  direction: Optional[np.ndarray], x: np.ndarray) -> np.ndarray:
    """H x (or Kirchhoff x) from the springs alone, without the matrix:
    each spring pulls its two ends by k u (u . (x_i - x_j)), u the unit
    vector along it (ANM), or k (x_i - x_j) (GNM)."""
    if model == "gnm":
        pull = k * (x[first] - x[second])
        out = np.bincount(first, pull, len(x)) - np.bincount(second, pull, len(x))
        return out
    n = len(x) // 3
    xs = x.reshape(n, 3)
    rel = xs[first] - xs[second]
    pull = (k * np.einsum("ij,ij->i", direction, rel))[:, None] * direction
    out = np.zeros((n, 3))
    for a in range(3):
        out[:, a] = np.bincount(first, pull[:, a], n) - np.bincount(second, pull[:, a], n)
    return out.ravel()


def _probe(length: int) -> np.ndarray:
    """A fixed right-hand side for the residual checks (the same every run)."""
    index = np.arange(length, dtype=np.float64)
    return np.cos(0.7 * index + 0.3) + 0.5 * np.cos(2.3 * index)


def _dense_residual(model, springs_of_pairs, values, vectors, skip, all_modes) -> float:
    """Every mode: the relative residual |H x - b| / |b| of x = P b for the
    probe b with its zero-mode part removed. A mode subset: the largest
    |H v - lambda v| / |H| over its modes, |H| bounded by twice the largest
    diagonal element."""
    first, second, k, direction = springs_of_pairs
    if all_modes:
        b = _probe(vectors.shape[0])
        zero = vectors[:, :skip]
        b = b - zero @ (zero.T @ b)
        used = vectors[:, skip:]
        x = used @ ((used.T @ b) / values[skip:])
        r = _pair_product(model, first, second, k, direction, x) - b
        return float(np.linalg.norm(r) / np.linalg.norm(b))
    worst = 0.0
    diagonal = np.zeros(vectors.shape[0])
    for c in range(skip, vectors.shape[1]):
        v = vectors[:, c]
        r = _pair_product(model, first, second, k, direction, v) - values[c] * v
        worst = max(worst, float(np.linalg.norm(r)))
    if model == "gnm":
        diagonal = np.bincount(first, k, vectors.shape[0]) + np.bincount(second, k,
                                                                         vectors.shape[0])
    else:
        for a in range(3):
            w = k * direction[:, a] ** 2
            n = vectors.shape[0] // 3
            diagonal[a::3] = np.bincount(first, w, n) + np.bincount(second, w, n)
    return worst / (2.0 * float(diagonal.max()))


def _springs_of_pairs(network, constants, model):
    """The contacts as pairs i < j with their spring constant and unit
    direction: what the residual check multiplies with."""
    upper = np.triu(network.contacts == 1, 1)
    first, second = np.nonzero(upper)
    k = np.asarray(constants)[first, second]
    direction = None
    if model == "anm":
        d = np.stack([network.diff_x[first, second], network.diff_y[first, second],
                      network.diff_z[first, second]], axis=1)
        direction = d / np.sqrt(network.sq_dist[first, second])[:, None]
    return first, second, k, direction


def _check_options(coords, model, cutoff, springs, n_modes, solver, eigensolver, pieces,
                   labels):
    """The arguments every path shares, checked; returns (coords, cutoff,
    spring name, order, n_modes or None for every mode)."""
    if model not in MODELS:
        raise ValueError(f"model: one of {', '.join(MODELS)} is expected, got {model!r}")
    if pieces not in ("error", "allow"):
        raise ValueError(f"pieces: 'error' or 'allow' is expected, got {pieces!r}")
    if solver not in SOLVERS:
        raise ValueError(f"solver: one of {', '.join(SOLVERS)} is expected, got {solver!r}")
    if eigensolver is not None and eigensolver not in EIGENSOLVERS:
        raise ValueError(f"eigensolver: one of {', '.join(EIGENSOLVERS)} is expected, got "
                         f"{eigensolver!r}")
    coords = np.asarray(coords, dtype=np.float64)
    if coords.ndim != 2 or coords.shape[1] != 3:
        raise ValueError(f"coords: an (N, 3) array is expected, got shape {coords.shape}")
    bad = np.flatnonzero(~np.isfinite(coords).all(axis=1))
    if bad.size:
        raise ValueError(f"coords: {_describe([int(k) for k in bad], labels, 3)} "
                         f"{'has' if bad.size == 1 else 'have'} a non-finite coordinate "
                         f"({', '.join(repr(float(v)) for v in coords[bad[0]])})")
    if isinstance(springs, str) and springs not in SPRINGS:
        raise ValueError(f"springs: one of {', '.join(SPRINGS)}, a number or a function "
                         f"is expected, got {springs!r}")
    spring_name = springs if isinstance(springs, str) else (
        "function" if callable(springs) else "constant")
    if cutoff is None:
        cutoff = DEFAULT_CUTOFF[model] if spring_name in ("cutoff", "constant") else np.inf
    cutoff = float(cutoff)
    if not cutoff > 0:
        raise ValueError(f"cutoff: a positive distance is expected, got {cutoff}")
    rigid = RIGID_MODES[model]
    n = coords.shape[0]
    order = 3 * n if model == "anm" else n
    least = MIN_NODES[model]
    if n < least:
        raise ValueError(f"coords: the {model.upper()} needs at least {least} nodes, got {n}")
    if n_modes is not None:
        # A whole number, as R and the command line take it: 2.5 is no count
        # of modes (int() once made it 2 without a word).
        if isinstance(n_modes, (bool, np.bool_)) or not isinstance(n_modes, numbers.Real) \
                or n_modes != int(n_modes):
            raise ValueError(f"n_modes: a whole number is expected, got {n_modes!r}")
        n_modes = int(n_modes)
        if n_modes < 1:
            raise ValueError(f"n_modes: must be at least 1, got {n_modes}")
        if n_modes > order - rigid:
            raise ValueError(f"n_modes: must be at most {order - rigid} (the non-zero modes), "
                             f"got {n_modes}")
        if n_modes == order - rigid:
            n_modes = None
    return coords, cutoff, spring_name, order, n_modes


def _sparse_refusal(cutoff: float, pieces: str, keep_vectors: bool, n_modes, eigensolver,
                    cross_correlations) -> Optional[str]:
    """Why the sparse path cannot give what is asked (None: it can)."""
    if cutoff == np.inf:
        return ("springs between every pair make a dense matrix: the sparse path needs a "
                "finite cutoff (inverse-square and Hinsen's springs take one too)")
    if pieces == "allow":
        return "pieces='allow' (a network in pieces) needs the dense path"
    if keep_vectors and n_modes is None:
        return "keep_vectors without n_modes is every eigenvector, a dense matrix"
    if eigensolver is not None:
        return f"eigensolver {eigensolver!r} is a dense LAPACK driver"
    return None


def elastic_network(coords, model: str = "anm", cutoff: Optional[float] = None,
                    springs: Union[str, float, SpringFunction] = "cutoff",
                    n_modes: Optional[int] = None, jobs: Optional[int] = None,
                    solver: str = "auto", eigensolver: Optional[str] = None,
                    cross_correlations: Union[bool, Sequence[int]] = False,
                    contact_correlations: bool = False,
                    keep_vectors: bool = False, chains: Optional[Sequence[str]] = None,
                    labels: Optional[Sequence[str]] = None, pieces: str = "error",
                    memory_limit: Union[None, str, int, float] = None,
                    steps: StepHook = None) -> Fluctuations:
    """Mean-square fluctuations (and cross-correlations) of an anisotropic
    or Gaussian network model.

    Two solvers give the same numbers to about 1e-12 relative (for a soft
    network, to the `accuracy` its condition leaves, which the result
    states), and refuse the same networks as not rigid:

    - "dense": the N x N (GNM) or 3N x 3N (ANM) matrix, every eigenpair
      from LAPACK and the pseudo-inverse's diagonal summed in the library's
      order (`pseudo_inverse_diagonal`): O(N^3) time, O(N^2) memory;
    - "sparse": libTolvanexModels' sparse matrix of the contacts, its
      Cholesky factor with the rigid motions grounded, and the factor's
      selected inverse (every non-zero mode, exactly, without computing
      one), or shift-invert Lanczos for `n_modes`: about linear in N for
      a protein's contact density.

    "auto" (the default) takes the sparse path from `SPARSE_FROM` nodes (100)
    on, where it is the faster (bench/enm_scaling.md), or wherever the dense
    path would not fit in memory; the dense path where only it can give
    what is asked (no cut-off, ``pieces="allow"``, every eigenvector, an
    `eigensolver`), and where the sparse path's estimate is over the budget
    and the dense one's is not: the path that fits.

    Parameters
    ----------
    coords : (N, 3) array_like
        Node positions (C-alpha atoms, say) in angstrom; finite.
    model : {"anm", "gnm"}
        ANM: 3N x 3N Hessian (`buildHess`), six zero modes; GNM: N x N
        Kirchhoff matrix, one zero mode.
    cutoff : float, optional
        Contact radius in angstrom, positive (inf: every pair, dense path
        only). Default 15 for ANM and 10 for GNM with unit springs (ProDy's
        defaults), inf for the distance-dependent springs.
    springs : str, float or callable
        "cutoff" (unit springs within the cut-off), "inverse-square"
        (1 / r^2), "hinsen" (Hinsen's C-alpha force field), a number, or a
        function of distance and sequence separation (see
        `spring_constants`; it must work elementwise: the sparse path calls
        it on the contacts' 1-D arrays). Both paths compute the same
        constants with the same functions.
    n_modes : int, optional
        Sum only the `n_modes` lowest non-zero modes (a partial
        eigensolver); every mode by default.
    jobs : int, optional
        Threads (-1: every core; None: one). Results do not depend on it:
        the dense eigendecomposition runs on one OpenBLAS thread whatever
        it says (OpenBLAS's thread count changes LAPACK's last bits).
    solver : {"auto", "dense", "sparse"}
        The path, as above.
    eigensolver : str, optional
        Dense path only, each a fixed LAPACK call of libTolvanexModels'
        dense entry, the one R's elastic_network() makes too, so that both
        hosts get the same bits: "evr" (the default for every mode: dsyevr
        over every eigenpair) or "evd" (dsyevd) decompose the whole
        matrix, and with `n_modes` the lowest modes of that are summed;
        "subset" (the default with `n_modes`) computes only the modes
        summed: dsyevr over the zero modes and the `n_modes` lowest others,
        or, without `n_modes`, over every mode (the same call, and bits, as
        "evr").
    cross_correlations : bool or sequence of int
        True: the N x N normalised covariance C(i, j) =
        P_ij / sqrt(P_ii P_jj), P_ij the trace of the 3 x 3 block (ANM) or
        the element (GNM) of the pseudo-inverse; a sequence of 0-based
        nodes: that set's block only (the sparse path solves for those
        nodes alone).
    contact_correlations : bool
        The normalised covariance of every contact pair (`pairs`,
        `pair_correlations`): on the sparse path it comes with the selected
        inverse at no extra cost.
    keep_vectors : bool
        Return the eigenvectors too (their memory is the largest of all).
    chains : sequence of str, optional
        Each node's chain (for sequence separations in a spring function).
    labels : sequence of str, optional
        How error messages name the nodes ("MET 1 (chain A)").
    pieces : {"error", "allow"}
        What more zero modes than the model's rigid motions do: raise
        NetworkInPieces naming the loose nodes (default), or (dense path)
        skip every zero mode and list the loose nodes in the result.
    memory_limit : str, int or float, optional
        The memory the job may use, a size as `parse_size` reads it
        ("8G", "512 MiB", "4096B"; a number without a unit is GiB, so 4
        is 4 GiB; 0 is no limit, as for the coupling models); default
        $TOLVANEX_MEMORY_LIMIT (the same grammar),
        else the memory this machine has available (MemAvailable, or the
        cgroup's limit). A job estimated above it is refused before any
        work.
    steps : callable, optional
        Receives each step's name and returns a context manager around it.

    Returns
    -------
    Fluctuations

    Raises
    ------
    ValueError
        Non-finite coordinates (naming the node), two nodes at one position
        (ANM, or 1/r^2 springs), a cut-off that is not positive, an unknown
        model, spring, solver or eigensolver, `n_modes` out of range, a
        request the chosen path cannot give (say, the sparse path without a
        cut-off).
    NetworkInPieces
        More zero modes than rigid motions (with ``pieces="error"``).
    JobTooLarge
        A MemoryError: the job's estimate exceeds the memory budget
        (refused before any work, with the estimate and the budget).

    Examples
    --------
    >>> xyz = np.random.default_rng(1).normal(scale=4.0, size=(20, 3))
    >>> anm = elastic_network(xyz)
    >>> gnm = elastic_network(xyz, model="gnm", springs="inverse-square")
    >>> anm.zero_modes, gnm.zero_modes, gnm.cutoff, anm.solver
    (6, 1, inf, 'dense')
    >>> sparse = elastic_network(xyz, solver="sparse")
    >>> bool(np.allclose(sparse.fluctuations, anm.fluctuations, rtol=1e-10, atol=0))
    True
    """
    coords, cutoff, spring_name, order, n_modes = _check_options(
        coords, model, cutoff, springs, n_modes, solver, eigensolver, pieces, labels)
    n = coords.shape[0]
    full_cc = cross_correlations is True
    chosen = None
    if cross_correlations is not False and not full_cc:
        chosen = np.asarray(cross_correlations, dtype=np.int64).ravel()
        if chosen.size == 0 or chosen.min() < 0 or chosen.max() >= n:
            raise ValueError(f"cross_correlations: True or 0-based nodes in 0..{n - 1} are "
                             "expected")
    dense_need = dense_memory(n, model, n_modes, bool(full_cc or chosen is not None
                                                      or contact_correlations))
    refusal = _sparse_refusal(cutoff, pieces, keep_vectors, n_modes, eigensolver,
                              cross_correlations)
    if solver == "sparse" and refusal:
        raise ValueError(f"solver='sparse': {refusal}")
    budget = memory_budget(memory_limit)
    dense_fits = budget is None or dense_need <= budget.bytes
    auto = solver == "auto"
    if auto:
        solver = "dense" if refusal or (n < SPARSE_FROM[model] and dense_fits) \
            or not _sparse_available() else "sparse"
    if solver == "sparse":
        hint = "" if dense_fits else f"the dense path needs about {format_size(dense_need)}"
        try:
            return _sparse_network(coords, model, cutoff, springs, spring_name, n_modes, jobs,
                                   full_cc, chosen, contact_correlations, keep_vectors, chains,
                                   labels, memory_limit, steps, hint)
        except JobTooLarge:
            # auto takes the path that fits: the sparse one's factor can
            # outgrow the dense matrices of a few thousand nodes.
            if not (auto and dense_fits):
                raise
    if refusal is None:
        hint = "the sparse solver needs far less"
    elif keep_vectors and n_modes is None and cutoff != np.inf and pieces == "error" \
            and eigensolver is None:
        hint = ("n_modes=K gives the K lowest modes' vectors on the sparse path, in far "
                "less memory")
    else:
        hint = ""
    refuse_if_too_large(
        dense_need, f"the dense {model.upper()} of {n} nodes ({order} x {order})",
        memory_limit, hint)
    return _dense_network(coords, model, cutoff, springs, spring_name, n_modes, jobs,
                          eigensolver, full_cc, chosen, contact_correlations,
                          keep_vectors, chains, labels, pieces, steps, dense_need)


_SPARSE_STATE: dict = {}


def _sparse_available() -> bool:
    """Whether libTolvanexModels' sparse path is built (asked once)."""
    if "ok" not in _SPARSE_STATE:
        from .._bindings import enm as sparse_network

        _SPARSE_STATE["ok"] = sparse_network.available()
    return _SPARSE_STATE["ok"]


def pair_springs(first: np.ndarray, second: np.ndarray, sq_dist: np.ndarray,
                 springs: Union[str, float, SpringFunction] = "cutoff",
                 chains: Optional[Sequence[str]] = None) -> np.ndarray:
    """The spring constant of each contact pair: what `spring_constants`
    puts at those elements, from the same functions.

    Parameters
    ----------
    first, second : (P,) array_like of int
        The pairs' nodes.
    sq_dist : (P,) array_like
        Their squared distances.
    springs : str, float or callable
        As in `spring_constants`; a function is called with two (P,)
        arrays (distance, sequence separation: |i - j| within a chain, inf
        between chains).
    chains : sequence of str, optional
        Each node's chain.

    Returns
    -------
    (P,) float64 array

    Raises
    ------
    ValueError
        An unknown family, a function that returns another shape, or a
        non-finite constant (naming the pair).

    Examples
    --------
    >>> pair_springs(np.array([0]), np.array([1]), np.array([4.0]), "inverse-square").tolist()
    [0.25]
    """
    first = np.asarray(first, dtype=np.int64)
    second = np.asarray(second, dtype=np.int64)
    count = len(first)
    if isinstance(springs, str):
        if springs == "cutoff":
            return np.ones(count)
        if springs not in SPRINGS:
            raise ValueError(f"springs: one of {', '.join(SPRINGS)}, a number or a function "
                             f"is expected, got {springs!r}")
        distance = np.sqrt(np.asarray(sq_dist, dtype=np.float64))
        values = inverse_square_springs(distance) if springs == "inverse-square" \
            else hinsen_springs(distance)
    elif callable(springs):
        distance = np.sqrt(np.asarray(sq_dist, dtype=np.float64))
        separation = np.abs(first - second).astype(np.float64)
        if chains is not None:
            labels = np.asarray(list(chains))
            separation[labels[first] != labels[second]] = np.inf
        values = np.asarray(springs(distance, separation), dtype=np.float64)
        if values.shape != (count,):
            raise ValueError(f"springs: the function returned shape {values.shape} for "
                             f"{plural(count, 'contact pair')}, ({count},) expected (it must work "
                             "elementwise)")
    else:
        value = float(springs)
        if not np.isfinite(value):
            raise ValueError(f"springs: a finite spring constant is expected, got {value}")
        return np.full(count, value)
    values = np.array(values, dtype=np.float64)
    bad = np.flatnonzero(~np.isfinite(values))
    if bad.size:
        p = int(bad[0])
        raise ValueError(f"springs: a non-finite spring constant ({values[p]}) for the "
                         f"contact of nodes {int(first[p])} and {int(second[p])}")
    return values


def _piece_gap(coords: np.ndarray, label: np.ndarray) -> float:
    """The smallest distance between the largest piece and the rest."""
    largest = np.bincount(label).argmax()
    inside, outside = coords[label == largest], coords[label != largest]
    try:
        from scipy.spatial import cKDTree
    except ImportError:
        best = np.inf
        for start in range(0, len(outside), 16):
            chunk = outside[start:start + 16]
            best = min(best, float(((chunk[:, None, :] - inside[None]) ** 2).sum(-1).min()))
        return float(np.sqrt(best))
    return float(cKDTree(inside).query(outside)[0].min())


def _not_rigid(model: str, zero: int, at_least: bool, cutoff: float, count: int,
               kind: str, loose: list[int], gap: float, labels) -> NetworkInPieces:
    """The one refusal of both paths for more zero modes than rigid motions.
    kind: "pieces" (the springs' graph is in `count` pieces), "springs" (ANM
    nodes with fewer than three) or "motion" (a free motion of a network in
    one piece: a hinge, nodes nearly on a line or in a plane)."""
    rigid = RIGID_MODES[model]
    where = "every pair" if cutoff == np.inf else f"{cutoff:g} A"
    state, which = {
        "pieces": (f"falls into {count} pieces", "outside the largest piece"),
        "springs": ("holds some nodes by fewer than three springs", "loose"),
        "motion": ("has a free motion beyond its rigid-body ones (a hinge, or nodes nearly on "
                   "a line or in a plane)", "moved most"),
    }[kind]
    # Pieces far apart are separate molecules: a longer cut-off would only
    # tie them together with springs that are not there.
    if kind == "pieces" and gap > 2.0 * cutoff:
        hint = (f"its pieces are {gap:.0f} A apart, far beyond the cut-off: analyse one piece "
                "(chain) at a time")
    else:
        hint = "raise the cut-off"
    message = (f"{'at least ' if at_least else ''}{plural(zero, 'zero mode')} where the "
               f"{model.upper()} has {rigid}: the network at {where} {state}, so their "
               "fluctuations are unbounded"
               + (f"; {which}: {_describe(loose, labels)}" if loose else "") + f" ({hint})")
    return NetworkInPieces(message, zero, rigid, loose, gap if kind == "pieces" else float("nan"))


def _free_motion_nodes(coords: np.ndarray, model: str, zero_vectors: np.ndarray) -> list[int]:
    """The nodes the zero modes beyond the rigid motions move most (at
    least a quarter of the largest squared amplitude)."""
    n = coords.shape[0]
    if model == "anm":
        q = coords - coords.mean(axis=0)
        rigid = np.zeros((3 * n, 6))
        for a in range(3):
            rigid[a::3, a] = 1.0
        rigid[1::3, 3], rigid[2::3, 3] = -q[:, 2], q[:, 1]
        rigid[0::3, 4], rigid[2::3, 4] = q[:, 2], -q[:, 0]
        rigid[0::3, 5], rigid[1::3, 5] = -q[:, 1], q[:, 0]
    else:
        rigid = np.ones((n, 1))
    basis = np.linalg.qr(rigid)[0]
    free = zero_vectors - basis @ (basis.T @ zero_vectors)
    amplitude = (free ** 2).sum(axis=1)
    if model == "anm":
        amplitude = amplitude[0::3] + amplitude[1::3] + amplitude[2::3]
    return [int(k) for k in np.flatnonzero(amplitude >= 0.25 * amplitude.max())]


def _sparse_pieces_error(model: str, coords: np.ndarray, first, second, err,
                         cutoff: float, labels) -> NetworkInPieces:
    """The library's refusal as the dense path words it: its pieces from the
    pairs, the zero modes it counted, the loose nodes it found."""
    rigid = RIGID_MODES[model]
    n = coords.shape[0]
    loose = list(err.loose)
    count, gap = 1, float("nan")
    try:
        import scipy.sparse as sp
        from scipy.sparse.csgraph import connected_components

        graph = sp.coo_matrix((np.ones(len(first)), (first, second)), shape=(n, n))
        count, label = connected_components(graph, directed=False)
        count = int(count)
        if count > 1:
            largest = np.bincount(label).argmax()
            loose = [int(k) for k in np.flatnonzero(label != largest)]
            gap = _piece_gap(coords, label)
    except ImportError:
        pass
    degree_loose = []
    if count == 1 and model == "anm":
        degree = np.bincount(first, minlength=n) + np.bincount(second, minlength=n)
        degree_loose = [int(k) for k in np.flatnonzero(degree < 3)]
    if count > 1:
        kind, zero = "pieces", rigid * count
    elif degree_loose:
        kind, zero, loose = "springs", rigid + 1, degree_loose
    else:
        counted = re.search(r"at least (\d+) zero modes", str(err))
        kind, zero = "motion", int(counted.group(1)) if counted else rigid + 1
    # The zero modes are not all counted on this path: at least those found.
    return _not_rigid(model, zero, True, cutoff, count, kind, loose, gap, labels)


def _accuracy(condition: float) -> float:
    """The relative accuracy the library states for a condition number
    (NaN without libTolvanexModels)."""
    if not _sparse_available():
        return float("nan")
    from .._bindings import enm as sparse_network

    return sparse_network.accuracy_bound(condition)


def _normalised(traces: np.ndarray, diagonal: np.ndarray) -> np.ndarray:
    d = np.sqrt(diagonal)
    return traces / (d[:, None] * d[None, :])


def _sparse_network(coords, model, cutoff, springs, spring_name, n_modes, jobs, full_cc,
                    chosen, contact_correlations, keep_vectors, chains, labels,
                    memory_limit, steps, hint: str = "") -> Fluctuations:
    from .._bindings import enm as sn

    n = coords.shape[0]
    d = 3 if model == "anm" else 1
    rigid = RIGID_MODES[model]
    budget = memory_budget(memory_limit)
    limit = 0 if budget is None else budget.bytes
    with _step(steps, f"contacts of {n} C-alpha atoms within {cutoff:g} A (cell lists)"):
        try:
            pairs = sn.contact_pairs(coords, cutoff, jobs, limit)
        except JobTooLarge as err:
            raise JobTooLarge(f"the contact list of {n} nodes within {cutoff:g} A: {err}; "
                              f"the budget is {budget.describe()}", 0, budget) from None
    first, second, sq = pairs
    same = np.flatnonzero(sq == 0.0)
    if same.size and (model == "anm" or spring_name == "inverse-square"):
        why = "the ANM's spring between them has no direction" if model == "anm" \
            else "the 1/r^2 spring between them is infinite"
        a, b = (_describe([int(v)], labels) for v in (first[same[0]], second[same[0]]))
        raise ValueError(f"coords: {a} and {b} are at the same position ({why})")
    with _step(steps, f"spring constants of {plural(len(first), 'contact')}"):
        k = pair_springs(first, second, sq, springs, chains)
    negative = np.flatnonzero(k < 0)
    if negative.size:
        p = int(negative[0])
        raise ValueError(f"springs: the sparse solver needs springs of at least 0, got "
                         f"{k[p]} for the contact of {_describe([int(first[p])], labels)} and "
                         f"{_describe([int(second[p])], labels)} (solver='dense' takes any)")
    kept = k > 0  # a spring of constant 0 adds nothing
    if not kept.all():
        first, second, sq, k = first[kept], second[kept], sq[kept], k[kept]
    contacts = len(pairs.first)
    # The host's own arrays beside the library's estimate: the pairs, their
    # springs, the results and what each asked-for output needs.
    order = d * n
    extra = 40 * len(first) + 8 * 4 * n
    if n_modes is not None:
        extra += 8 * order * n_modes * 2
    if full_cc or chosen is not None:
        m = d * (n if full_cc else len(chosen))
        extra += 8 * m * order + 8 * m * m + 16 * (m // d) ** 2
    if contact_correlations:
        extra += 8 * (d * d + 1) * len(first)
        if n_modes is not None:  # from the modes' whole pseudo-inverse
            extra += 16 * order * order
    # The library checks its own estimate after the symbolic analysis and
    # before any numeric work, against what the host's arrays leave of the
    # budget: a job too large is refused as early as a separate estimate
    # would refuse it, without a second analysis.
    what = f"the sparse {model.upper()} of {n} nodes ({order} x {order})"
    try:
        if limit and extra >= limit:
            refuse_if_too_large(extra, what, memory_limit)
        with _step(steps, "sparse Cholesky factorisation"):
            net = sn.SparseNetwork(model, coords, first, second, k, jobs=jobs,
                                   memory_limit=limit - extra if limit else 0)
    except sn.NotRigid as err:
        raise _sparse_pieces_error(model, coords, first, second, err, cutoff,
                                   labels) from None
    except JobTooLarge as err:
        # The library's message carries its estimate: no second analysis.
        found = re.search(r"needs about (\d+) bytes.*factor (\d+) entries", str(err))
        if found is None or budget is None:
            raise
        need = int(found.group(1)) + extra
        raise JobTooLarge(f"{what[:-1]}, a factor of {found.group(2)} non-zeros) needs about "
                          f"{format_size(need)}; the budget is {budget.describe()}"
                          + (f"; {hint}" if hint else ""), need, budget) from None
    # The modes alone never form the inverse: their peak is the factor's
    # and the Lanczos basis's, not the selected inversion's.
    need = (net.memory_bytes if n_modes is None else net.modes_memory_bytes(n_modes)) + extra
    with net:
        conditioning = net.condition()
        vectors = None
        if n_modes is None:
            with _step(steps, "selected inversion (every non-zero mode)"):
                msf = net.fluctuations()
            values = np.empty(0)
            eigensolver = "selected inversion"
            with _step(steps, "residual check"):
                residual = net.residual()
        else:
            with _step(steps, f"shift-invert Lanczos ({plural(n_modes, 'lowest mode')})"):
                values, vectors = net.lowest_modes(n_modes)
            diagonal = pseudo_inverse_diagonal(vectors, values, skip=0, jobs=jobs)
            msf = diagonal[0::3] + diagonal[1::3] + diagonal[2::3] if model == "anm" \
                else diagonal
            eigensolver = "shift-invert Lanczos"
            with _step(steps, "residual check"):
                direction = None
                if model == "anm":
                    delta = coords[first] - coords[second]
                    direction = delta / np.sqrt(sq)[:, None]
                residual = _dense_residual(model, (first, second, k, direction), values,
                                           vectors, 0, False)
        correlations = pair_values = None
        if full_cc or chosen is not None:
            nodes = np.arange(n) if full_cc else chosen
            with _step(steps, f"cross-correlations ({len(nodes)} x {len(nodes)})"):
                if n_modes is None:
                    block = net.block(nodes)
                    traces = sum(block[a::d, a::d] for a in range(d)) if d == 3 else block
                    del block
                    correlations = np.asfortranarray(_normalised(traces, np.diagonal(traces)))
                else:
                    every = _cross_correlations(vectors, values, 0, model, jobs)
                    correlations = every if full_cc else np.asfortranarray(
                        every[np.ix_(nodes, nodes)])
        if contact_correlations:
            with _step(steps, f"correlations of {plural(len(first), 'contact pair')}"):
                if n_modes is None:
                    blocks = net.pair_covariances(first, second)
                    trace = np.trace(blocks, axis1=1, axis2=2) if d == 3 else blocks[:, 0, 0]
                    pair_values = trace / np.sqrt(msf[first] * msf[second])
                else:
                    every = _cross_correlations(vectors, values, 0, model, jobs)
                    pair_values = every[first, second]
        factor = net.factor_nonzeros
    return Fluctuations(
        fluctuations=msf, eigenvalues=values, contacts=contacts, zero_modes=rigid,
        model=model, cutoff=cutoff, springs=spring_name,
        modes=order - rigid if n_modes is None else n_modes, all_modes=n_modes is None,
        eigensolver=eigensolver, vectors=vectors if keep_vectors else None,
        cross_correlations=correlations, loose=[], solver="sparse", residual=residual,
        condition=conditioning.condition, accuracy=conditioning.accuracy, memory=need, factor_nonzeros=factor, correlation_nodes=chosen,
        pairs=np.stack([first, second]) if contact_correlations else None,
        pair_correlations=pair_values)


def _dense_network(coords, model, cutoff, springs, spring_name, n_modes, jobs, eigensolver,
                   full_cc, chosen, contact_correlations, keep_vectors, chains, labels,
                   pieces, steps, memory) -> Fluctuations:
    rigid = RIGID_MODES[model]
    n = coords.shape[0]
    order = 3 * n if model == "anm" else n
    if eigensolver is None:
        eigensolver = "evr" if n_modes is None else "subset"
    where = "every pair" if cutoff == np.inf else f"{cutoff:g} A"
    with _step(steps, f"contact network of {n} C-alpha atoms at {where}"):
        network = contact_network(coords, cutoff)
        if model == "anm" or spring_name == "inverse-square":
            _check_apart(network.sq_dist, model, labels)
        contacts = int(np.count_nonzero(network.contacts)) // 2
        constants = spring_constants(network, springs, chains, labels)
        pairs = _springs_of_pairs(network, constants, model)
    if model == "anm":
        with _step(steps, f"Hessian ({order} x {order})"):
            matrix = hessian(network, constants)
    else:
        with _step(steps, f"Kirchhoff matrix ({order} x {order})"):
            matrix = kirchhoff(network, constants)
    # A zero spring holds nothing: the pieces are those of the springs.
    contact_map = network.contacts * (constants != 0)
    del network, constants
    wanted = None if n_modes is None or eigensolver in ("evd", "evr") else n_modes + rigid
    name = {"evd": "LAPACK dsyevd", "evr": "LAPACK dsyevr",
            "subset": "LAPACK dsyevr, subset"}[eigensolver]
    span = "every mode" if wanted is None else f"the {plural(wanted, 'lowest mode')}"
    # On one OpenBLAS thread whatever `jobs` says (the library sets it): its
    # thread count changes the eigenpairs' last bits.
    with _step(steps, f"eigen-decomposition ({name}, {span})"):
        # A subset judges its zero modes against the largest eigenvalue,
        # converged by the sparse path's Lanczos (a few products with the
        # matrix, not a second reduction to tridiagonal form), as every
        # eigenpair and the sparse path do: a bound on it would call soft
        # modes near the threshold zero and refuse a network the other paths
        # hold rigid.
        scale = None if wanted is None else largest_eigenvalue(matrix)
        values, vectors, used_solver = _eigen(matrix, wanted, eigensolver)
        del matrix
    zero = count_zero_modes(values, scale=scale)
    loose: list[int] = []
    skip = rigid
    if zero != rigid:
        loose, count = _loose_nodes(contact_map, model)
        if zero < rigid:  # fewer than the rigid motions: a degenerate geometry
            refusal = NetworkInPieces(
                f"{zero} zero modes where the {model.upper()} has {rigid}: the coordinates "
                "are degenerate (collinear or coincident nodes)", zero, rigid, loose)
        else:
            kind = "pieces" if count > 1 else "springs" if loose else "motion"
            if kind == "motion":
                loose = _free_motion_nodes(coords, model, vectors[:, :zero])
            gap = _piece_gap(coords, _components(contact_map)) if count > 1 else float("nan")
            refusal = _not_rigid(model, zero, wanted is not None and zero >= wanted, cutoff,
                                 count, kind, loose, gap, labels)
        if pieces == "error" or zero < rigid or (wanted is not None and zero >= wanted):
            raise refusal
        skip = zero
    del contact_map
    positions = len(values) if n_modes is None else min(len(values), skip + n_modes)
    what = (f"modes {skip + 1}..{positions}" if n_modes is None
            else f"the {plural(positions - skip, 'lowest non-zero mode')}")
    with _step(steps, f"pseudo-inverse diagonal over {what}"):
        diagonal = pseudo_inverse_diagonal(vectors, values[:positions], skip=skip, jobs=jobs)
        if model == "anm":
            msf = diagonal[0::3] + diagonal[1::3] + diagonal[2::3]
        else:
            msf = diagonal
    with _step(steps, "residual check"):
        residual = _dense_residual(model, pairs, values[:positions], vectors[:, :positions],
                                   skip, n_modes is None)
    top = float(np.abs(values).max()) if scale is None else scale
    condition = top / float(values[skip]) if skip < len(values) and values[skip] > 0 \
        else float("inf")
    correlations = pair_values = None
    if full_cc or chosen is not None or contact_correlations:
        with _step(steps, f"cross-correlations ({n} x {n}) from the pseudo-inverse"):
            kept = vectors if positions == vectors.shape[1] else vectors[:, :positions]
            every = _cross_correlations(kept, values[:positions], skip, model, jobs)
        if contact_correlations:
            pair_values = every[pairs[0], pairs[1]]
        correlations = every if full_cc else (
            np.asfortranarray(every[np.ix_(chosen, chosen)]) if chosen is not None else None)
    return Fluctuations(
        fluctuations=msf, eigenvalues=values, contacts=contacts, zero_modes=zero, model=model,
        cutoff=cutoff, springs=spring_name, modes=positions - skip, all_modes=n_modes is None,
        eigensolver=used_solver, vectors=vectors if keep_vectors else None,
        cross_correlations=correlations, loose=loose, solver="dense", residual=residual,
        condition=condition, accuracy=_accuracy(condition), memory=memory, correlation_nodes=chosen,
        pairs=np.stack(pairs[:2]) if contact_correlations else None,
        pair_correlations=pair_values)


def anm_fluctuations(coords, cutoff: float = 15.0, steps: StepHook = None,
                     **options) -> Fluctuations:
    """Mean-square fluctuations of an anisotropic network model: unit
    springs within `cutoff`, every mode but the six rigid-body motions.

    Parameters
    ----------
    coords : (N, 3) array_like
        Node positions (C-alpha atoms, say) in angstrom.
    cutoff : float, default 15.0
        Contact radius in angstrom.
    steps : callable, optional
        Receives each step's name and returns a context manager around it.
    **options
        Passed on to `elastic_network` (springs, n_modes, jobs, ...).

    Returns
    -------
    Fluctuations

    Examples
    --------
    >>> xyz = np.random.default_rng(1).normal(scale=4.0, size=(20, 3))
    >>> result = anm_fluctuations(xyz, cutoff=15.0)
    >>> result.fluctuations.shape, result.zero_modes
    ((20,), 6)
    """
    return elastic_network(coords, "anm", cutoff, steps=steps, **options)


def gnm_fluctuations(coords, cutoff: float = 10.0, steps: StepHook = None,
                     **options) -> Fluctuations:
    """Mean-square fluctuations of a Gaussian network model: unit springs
    within `cutoff`, every mode but the one zero mode.

    Parameters
    ----------
    coords : (N, 3) array_like
        Node positions (C-alpha atoms, say) in angstrom.
    cutoff : float, default 10.0
        Contact radius in angstrom.
    steps : callable, optional
        Receives each step's name and returns a context manager around it.
    **options
        Passed on to `elastic_network` (springs, n_modes, jobs, ...).

    Returns
    -------
    Fluctuations

    Examples
    --------
    >>> xyz = np.random.default_rng(1).normal(scale=4.0, size=(20, 3))
    >>> gnm_fluctuations(xyz).zero_modes
    1
    """
    return elastic_network(coords, "gnm", cutoff, steps=steps, **options)


# A side whose spread is below this fraction of its mean magnitude is
# constant to rounding (a complete graph's GNM fluctuations differ by some
# 1e-15): a correlation with it would be a correlation of rounding noise.
CONSTANT_SPREAD = 1e-12


def is_constant(values) -> bool:
    """Whether values are equal to rounding: their spread (max - min) is at
    most `CONSTANT_SPREAD` (1e-12) times their mean magnitude (exactly
    equal, when that is zero).

    Parameters
    ----------
    values : (N,) array_like

    Returns
    -------
    bool

    Examples
    --------
    >>> is_constant([20.0, 20.0, 20.0]), is_constant([1.0, 1.0 + 1e-15]), is_constant([1.0, 2.0])
    (True, True, False)
    """
    x = np.asarray(values, dtype=np.float64)
    spread = float(np.ptp(x)) if x.size else 0.0
    return spread <= CONSTANT_SPREAD * float(np.mean(np.abs(x))) if x.size else True


class BfactorFit(NamedTuple):
    """Predicted fluctuations against experimental B-factors: the line
    b = offset + scale * fluctuation, and the Pearson r.

    Attributes
    ----------
    scale : float
        B-factor per unit of fluctuation; NaN when the fluctuations are all
        zero, or when the B-factors are all equal (to rounding, see
        `is_constant`): then they carry no information to scale by, and the
        unscaled fluctuations are the prediction to show.
    r : float
        The Pearson correlation; NaN when either side is constant to
        rounding (`is_constant`).
    offset : float
        The B-factor at zero fluctuation (0 where the line passes through
        the origin).

    Examples
    --------
    >>> bfactor_fit([1.0, 2.0], [3.0, 3.0])
    BfactorFit(scale=nan, r=nan, offset=0.0)
    """

    scale: float
    r: float
    offset: float = 0.0

    def predicted(self, fluctuations) -> np.ndarray:
        """The B-factors the line predicts: offset + scale * fluctuation.

        Parameters
        ----------
        fluctuations : (N,) array_like

        Returns
        -------
        (N,) numpy.ndarray

        Examples
        --------
        >>> BfactorFit(2.0, 1.0, 8.0).predicted([1.0, 3.0]).tolist()
        [10.0, 14.0]
        """
        return self.offset + self.scale * np.asarray(fluctuations, dtype=np.float64)


def _ordered_sum(values: np.ndarray) -> float:
    """Left to right from 0.0, one addition at a time: R's twin adds in the
    same order, so both hosts get the same bits (numpy's sum is pairwise,
    R's sum() accumulates in long double)."""
    total = 0.0
    for v in values.tolist():
        total += v
    return total


def _median(values: np.ndarray) -> float:
    """The middle of the sorted values (the mean of the two middle ones)."""
    ordered = np.sort(values)
    half = len(ordered) // 2
    if len(ordered) % 2:
        return float(ordered[half])
    return (float(ordered[half - 1]) + float(ordered[half])) / 2.0


def _pearson(x: np.ndarray, y: np.ndarray) -> float:
    dx = x - _ordered_sum(x) / len(x)
    dy = y - _ordered_sum(y) / len(y)
    return _ordered_sum(dx * dy) / float(np.sqrt(_ordered_sum(dx * dx) * _ordered_sum(dy * dy)))


def _mads(msf: np.ndarray, b: np.ndarray) -> tuple[float, float, float, float]:
    mid_f, mid_b = _median(msf), _median(b)
    return mid_f, mid_b, _median(np.abs(msf - mid_f)), _median(np.abs(b - mid_b))


def fit_kind(fluctuations, bfactors) -> str:
    """Which line `bfactor_fit` draws through these values: "median/MAD",
    "mean/SD" (a MAD of zero on either side), "origin" (fluctuations equal
    to rounding: least squares through the origin) or "none" (B-factors
    equal to rounding: nothing to scale by).

    Parameters
    ----------
    fluctuations, bfactors : (N,) array_like

    Returns
    -------
    str

    Examples
    --------
    >>> fit_kind([1.0, 2.0, 3.0], [4.0, 4.0, 4.0]), fit_kind([2.0, 2.0, 2.0], [4.0, 5.0, 9.0])
    ('none', 'origin')
    """
    msf = np.asarray(fluctuations, dtype=np.float64)
    b = np.asarray(bfactors, dtype=np.float64)
    if is_constant(b):
        return "none"
    if is_constant(msf):
        return "origin"
    _, _, mad_f, mad_b = _mads(msf, b)
    return "median/MAD" if mad_f > 0 and mad_b > 0 else "mean/SD"


def _robust_line(msf: np.ndarray, b: np.ndarray) -> tuple[float, float]:
    """(offset, scale) that give the prediction the B-factors' median and
    median absolute deviation; their mean and standard deviation where more
    than half of either side are equal (a MAD of zero)."""
    mid_f, mid_b, mad_f, mad_b = _mads(msf, b)
    if mad_f > 0 and mad_b > 0:
        scale = mad_b / mad_f
        return mid_b - scale * mid_f, scale
    mean_f, mean_b = _ordered_sum(msf) / len(msf), _ordered_sum(b) / len(b)
    df, db = msf - mean_f, b - mean_b
    scale = float(np.sqrt(_ordered_sum(db * db) / _ordered_sum(df * df)))
    return mean_b - scale * mean_f, scale


def bfactor_fit(fluctuations, bfactors) -> BfactorFit:
    """The line from fluctuations to B-factors, and their Pearson r.

    The line matches the prediction's median and median absolute deviation
    (MAD) to the B-factors': scale = MAD(b) / MAD(f), offset = median(b) -
    scale * median(f). A least-squares line is pulled flat by the few
    residues an elastic network lets swing freely (a loose terminus
    fluctuates a hundred times the median), so that it hides the profile
    along the rest of the chain; the medians and MADs follow the bulk of the
    residues, and the profile's shape shows at the B-factors' scale. Where
    more than half the values of either side are equal (a MAD of zero) the
    means and standard deviations stand in for them. B-factors all equal
    (to rounding, `is_constant`) carry no information: scale and r are NaN
    and the prediction is the unscaled fluctuation. Fluctuations equal to
    rounding have no shape to match: the least-squares factor through the
    origin, scale = (f . b) / (f . f), offset 0, and no r. Every sum runs
    left to right, so R's twin gives the same bits.

    Parameters
    ----------
    fluctuations : (N,) array_like
        Predicted mean-square fluctuations.
    bfactors : (N,) array_like
        Experimental B-factors.

    Returns
    -------
    BfactorFit
        offset and scale; NaN scale when f is all zero or the B-factors are
        constant to rounding (then show f itself); r, Pearson's, NaN when
        either side is constant to rounding (spread at most 1e-12 of the
        mean magnitude). ``fit.predicted(f)`` gives offset + scale * f.

    Raises
    ------
    ValueError
        The two are not (N,) arrays of one length.

    Examples
    --------
    >>> fit = bfactor_fit([1.0, 2.0, 3.0, 4.0, 100.0], [10.0, 12.0, 14.0, 16.0, 18.0])
    >>> fit.offset, fit.scale, round(fit.r, 3)
    (8.0, 2.0, 0.725)
    """
    msf = np.asarray(fluctuations, dtype=np.float64)
    b = np.asarray(bfactors, dtype=np.float64)
    if msf.ndim != 1 or msf.shape != b.shape or not msf.size:
        raise ValueError(f"fluctuations, bfactors: two non-empty (N,) arrays of one length are "
                         f"expected, got shapes {msf.shape} and {b.shape}")
    if is_constant(b):
        # Equal B-factors carry no information: no scale, no r, and the
        # unscaled fluctuations are the prediction.
        return BfactorFit(float("nan"), float("nan"))
    if not is_constant(msf):
        offset, scale = _robust_line(msf, b)
        return BfactorFit(scale, _pearson(msf, b), offset)
    # Fluctuations equal to rounding have no shape to match and no r (it
    # would be one of rounding noise): least squares through the origin.
    norm = _ordered_sum(msf * msf)
    scale = _ordered_sum(msf * b) / norm if norm > 0 else float("nan")
    return BfactorFit(scale, float("nan"))
