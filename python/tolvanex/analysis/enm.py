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
the library (`tolvanex.network.pseudo_inverse`, with `jobs`).

Values in, values out: nothing here prints, plots or reads files. A long
computation takes an optional `steps` hook, a callable that receives the
name of each step and returns a context manager around it (the command
line times them with it).
"""

from __future__ import annotations

import contextlib
import ctypes
import numbers
import ctypes.util
from typing import Callable, ContextManager, NamedTuple, Optional, Sequence, Union

import numpy as np

from ..network import contact_network, hessian, pseudo_inverse
from ..parallel.executors import thread_count, thread_pool

StepHook = Optional[Callable[[str], ContextManager]]

MODELS = ("anm", "gnm")
SPRINGS = ("cutoff", "inverse-square", "hinsen")
SOLVERS = ("evd", "evr", "subset", "sparse")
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
    for ANM, 1 for GNM): it falls apart into pieces, or some nodes are held
    by too few springs, and their fluctuations are unbounded.

    Attributes
    ----------
    zero_modes : int
        Zero eigenvalues found (of those computed).
    expected : int
        The model's rigid motions.
    loose : list of int
        The nodes (0-based) outside the network's largest piece, or, when
        the contact graph is in one piece, the ANM nodes with fewer than
        three contacts.

    Examples
    --------
    >>> xyz = np.vstack([np.eye(3) * 3.8, np.eye(3) * 3.8 + 100.0])
    >>> try:
    ...     elastic_network(xyz, "gnm", 6.0)
    ... except NetworkInPieces as err:
    ...     print(err.zero_modes, err.loose)
    2 [3, 4, 5]
    """

    def __init__(self, message: str, zero_modes: int, expected: int, loose: list[int]):
        super().__init__(message)
        self.zero_modes, self.expected, self.loose = zero_modes, expected, loose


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
        Eigenvalues below 1e-8 of the largest in magnitude (6 for an ANM in
        one piece, 1 for a GNM).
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
    solver : str
        The eigensolver: "evr" (LAPACK's relatively robust representations,
        every mode), "evd" (LAPACK divide and conquer, every mode), "subset"
        (evr for the lowest modes only), "sparse" (shift-invert Lanczos on the sparse matrix)
        or "numpy" (numpy.linalg.eigh, without scipy).
    vectors : numpy.ndarray or None
        The eigenvectors as columns, in the order of `eigenvalues`, when
        asked for (`keep_vectors=True`).
    cross_correlations : (N, N) numpy.ndarray or None
        The normalised covariance of the nodes' motions, when asked for.
    loose : list of int
        Nodes whose motion the network does not bound (only with
        ``pieces="allow"``; empty otherwise).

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
    solver: str = "evr"
    vectors: Optional[np.ndarray] = None
    cross_correlations: Optional[np.ndarray] = None
    loose: list = []


def count_zero_modes(eigenvalues: np.ndarray, tolerance: float = 1e-8,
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
        From `tolvanex.network.contact_network`.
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
    >>> from tolvanex.network import contact_network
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
        From `tolvanex.network.contact_network`.
    springs : (N, N) array_like
        Spring constants, read at the contacts (`spring_constants`).

    Returns
    -------
    (N, N) float64 array, Fortran order.

    Examples
    --------
    >>> from tolvanex.network import contact_network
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


# --- threads of the linear algebra ------------------------------------------


def _blas_thread_setter():
    """(get, set) of OpenBLAS's thread count, or None when it is not the
    BLAS loaded."""
    for name in ("libopenblas.so.0", ctypes.util.find_library("openblas"), "libblas.so.3"):
        if not name:
            continue
        try:
            lib = ctypes.CDLL(name)
            get, put = lib.openblas_get_num_threads, lib.openblas_set_num_threads
        except (OSError, AttributeError):
            continue
        get.restype = ctypes.c_int
        put.argtypes = (ctypes.c_int,)
        return get, put
    return None


@contextlib.contextmanager
def blas_threads(jobs: Optional[int]):
    """Runs the enclosed linear algebra on `jobs` threads of OpenBLAS (-1:
    every core; None: as configured), restoring the count afterwards."""
    setter = _blas_thread_setter() if jobs is not None else None
    if setter is None:
        yield
        return
    get, put = setter
    before = get()
    put(thread_count(jobs))
    try:
        yield
    finally:
        put(before)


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
    """The diagonal of `tolvanex.network.pseudo_inverse(vectors,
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


def _eigen(matrix: np.ndarray, wanted: Optional[int], solver: str):
    """Ascending eigenvalues and their vectors: all of them, or the
    `wanted` lowest. `matrix` may be overwritten."""
    try:
        import scipy.linalg as sl
    except ImportError:
        if solver not in ("evd", "subset"):
            raise ImportError(f"the {solver!r} eigensolver needs scipy (python3-scipy)") \
                from None
        values, vectors = np.linalg.eigh(matrix)
        if wanted is not None:
            values, vectors = values[:wanted], np.asfortranarray(vectors[:, :wanted])
        return values, vectors, "numpy"
    if solver in ("evd", "evr"):
        values, vectors = sl.eigh(matrix, driver=solver, overwrite_a=True, check_finite=False)
        return values, vectors, solver
    if solver == "subset":
        values, vectors = sl.eigh(matrix, driver="evr", subset_by_index=[0, wanted - 1],
                                  overwrite_a=True, check_finite=False)
        return values, vectors, solver
    import scipy.sparse as sp
    from scipy.sparse.linalg import eigsh
    n = matrix.shape[0]
    sparse = sp.csc_matrix(matrix)
    del matrix
    # Shift below zero: H - sigma I is positive definite, and the modes
    # nearest sigma are the lowest ones, the zero modes first.
    sigma = -1e-4 * float(np.abs(sparse.diagonal()).max() or 1.0)
    start = np.full(n, 1.0 / np.sqrt(n))  # a fixed start: the same result every run
    start[::2] *= -1.0
    # Sparse factorisation and vector operations: more BLAS threads only
    # contend (measured: 28 s on 15 threads, 20 s on one, 4000 residues).
    with blas_threads(1):
        values, vectors = eigsh(sparse, k=wanted, sigma=sigma, which="LM", v0=start, tol=0.0)
    order = np.argsort(values, kind="stable")
    return values[order], np.asfortranarray(vectors[:, order]), "sparse"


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


def elastic_network(coords, model: str = "anm", cutoff: Optional[float] = None,
                    springs: Union[str, float, SpringFunction] = "cutoff",
                    n_modes: Optional[int] = None, jobs: Optional[int] = None,
                    solver: Optional[str] = None, cross_correlations: bool = False,
                    keep_vectors: bool = False, chains: Optional[Sequence[str]] = None,
                    labels: Optional[Sequence[str]] = None, pieces: str = "error",
                    steps: StepHook = None) -> Fluctuations:
    """Mean-square fluctuations (and cross-correlations) of an anisotropic
    or Gaussian network model.

    Parameters
    ----------
    coords : (N, 3) array_like
        Node positions (C-alpha atoms, say) in angstrom; finite.
    model : {"anm", "gnm"}
        ANM: 3N x 3N Hessian (`buildHess`), six zero modes; GNM: N x N
        Kirchhoff matrix, one zero mode.
    cutoff : float, optional
        Contact radius in angstrom, positive (inf: every pair). Default 15
        for ANM and 10 for GNM with unit springs (ProDy's defaults), inf
        for the distance-dependent springs.
    springs : str, float or callable
        "cutoff" (unit springs within the cut-off), "inverse-square"
        (1 / r^2), "hinsen" (Hinsen's C-alpha force field), a number, or a
        function of distance and sequence separation (see
        `spring_constants`).
    n_modes : int, optional
        Sum only the `n_modes` lowest non-zero modes (from a partial
        eigensolver); every mode by default.
    jobs : int, optional
        Threads for the eigen-decomposition (OpenBLAS), the sums and the
        cross-correlations (-1: every core; None: the linear algebra as
        configured, the sums on one thread).
    solver : str, optional
        "evr" (the default for every mode: LAPACK dsyevr, the driver of R's
        eigen(), so that R gets the same bits at the same OpenBLAS thread
        count; as fast as divide and conquer here, with two thirds of its
        memory) or "evd" (dsyevd) decompose the whole matrix, and with
        `n_modes` the lowest modes of that are summed; "subset" (dsyevr for the lowest modes only) and
        "sparse" (shift-invert Lanczos on the sparse matrix, the default
        for `n_modes` up to a tenth of the order on a matrix of order 1000
        or more) compute only the modes summed.
    cross_correlations : bool
        Also compute the N x N normalised covariance C(i, j) =
        P_ij / sqrt(P_ii P_jj), P_ij the trace of the 3 x 3 block (ANM) or
        the element (GNM) of the pseudo-inverse.
    keep_vectors : bool
        Return the eigenvectors too (their memory is the largest of all).
    chains : sequence of str, optional
        Each node's chain (for sequence separations in a spring function).
    labels : sequence of str, optional
        How error messages name the nodes ("MET 1 (chain A)").
    pieces : {"error", "allow"}
        What more zero modes than the model's rigid motions do: raise
        NetworkInPieces naming the loose nodes (default), or skip every
        zero mode and list the loose nodes in the result.
    steps : callable, optional
        Receives each step's name and returns a context manager around it.

    Returns
    -------
    Fluctuations

    Raises
    ------
    ValueError
        Non-finite coordinates (naming the node), two nodes at one position
        (ANM, or 1/r^2 springs), a cut-off that is not positive, an unknown model, spring or solver, `n_modes` out of range.
    NetworkInPieces
        More zero modes than rigid motions (with ``pieces="error"``).

    Examples
    --------
    >>> xyz = np.random.default_rng(1).normal(scale=4.0, size=(20, 3))
    >>> anm = elastic_network(xyz)
    >>> gnm = elastic_network(xyz, model="gnm", springs="inverse-square")
    >>> anm.zero_modes, gnm.zero_modes, gnm.cutoff
    (6, 1, inf)
    """
    if model not in MODELS:
        raise ValueError(f"model: one of {', '.join(MODELS)} is expected, got {model!r}")
    if pieces not in ("error", "allow"):
        raise ValueError(f"pieces: 'error' or 'allow' is expected, got {pieces!r}")
    coords = np.asarray(coords, dtype=np.float64)
    if coords.ndim != 2 or coords.shape[1] != 3:
        raise ValueError(f"coords: an (N, 3) array is expected, got shape {coords.shape}")
    bad = np.flatnonzero(~np.isfinite(coords).all(axis=1))
    if bad.size:
        raise ValueError(f"coords: {_describe([int(k) for k in bad], labels, 3)} "
                         f"{'has' if bad.size == 1 else 'have'} a non-finite coordinate "
                         f"({', '.join(repr(float(v)) for v in coords[bad[0]])})")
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
    if solver is None:
        # Shift-invert Lanczos pays off for a few modes of a large matrix;
        # LAPACK's subset driver otherwise.
        solver = "evr" if n_modes is None else (
            "sparse" if order >= 1000 and n_modes + rigid <= order // 10 else "subset")
    if solver not in SOLVERS:
        raise ValueError(f"solver: one of {', '.join(SOLVERS)} is expected, got {solver!r}")
    if n_modes is None and solver in ("subset", "sparse"):
        raise ValueError(f"solver: {solver!r} computes some modes; give n_modes")

    where = "every pair" if cutoff == np.inf else f"{cutoff:g} A"
    with _step(steps, f"contact network of {n} C-alpha atoms at {where}"):
        network = contact_network(coords, cutoff)
        if model == "anm" or spring_name == "inverse-square":
            _check_apart(network.sq_dist, model, labels)
        contacts = int(np.count_nonzero(network.contacts)) // 2
        constants = spring_constants(network, springs, chains, labels)
    if model == "anm":
        with _step(steps, f"Hessian ({order} x {order})"):
            matrix = hessian(network, constants)
    else:
        with _step(steps, f"Kirchhoff matrix ({order} x {order})"):
            matrix = kirchhoff(network, constants)
    # A zero spring holds nothing: the pieces are those of the springs.
    contact_map = network.contacts * (constants != 0)
    del network, constants
    wanted = None if n_modes is None or solver in ("evd", "evr") else n_modes + rigid
    name = {"evd": "LAPACK dsyevd", "evr": "LAPACK dsyevr", "subset": "LAPACK dsyevr, subset",
            "sparse": "shift-invert Lanczos"}[solver]
    span = "every mode" if wanted is None else f"the {wanted} lowest modes"
    with _step(steps, f"eigen-decomposition ({name}, {span})"), blas_threads(jobs):
        if wanted is None:
            scale = None
        else:  # no eigenvalue exceeds twice the largest diagonal element
            scale = 2.0 * float(np.abs(np.diagonal(matrix)).max())
        values, vectors, used_solver = _eigen(matrix, wanted, solver)
        del matrix
    zero = count_zero_modes(values, scale=scale)
    loose: list[int] = []
    skip = rigid
    if zero != rigid:
        loose, count = _loose_nodes(contact_map, model)
        if zero < rigid:  # fewer than the rigid motions: a degenerate geometry
            message = (f"{zero} zero modes where the {model.upper()} has {rigid}: the "
                       "coordinates are degenerate (collinear or coincident nodes)")
        else:
            found = f"{zero} zero modes" if wanted is None or zero < wanted \
                else f"at least {zero} zero modes"
            state = (f"falls into {count} pieces" if count > 1
                     else "holds some nodes by fewer than three springs")
            message = (f"{found} where the {model.upper()} has {rigid}: the network at "
                       f"{where} {state}, so their fluctuations are unbounded"
                       + (f"; {'outside the largest piece' if count > 1 else 'loose'}: "
                          f"{_describe(loose, labels)}" if loose else "")
                       + " (raise the cut-off)")
        if pieces == "error" or zero < rigid or (wanted is not None and zero >= wanted):
            raise NetworkInPieces(message, zero, rigid, loose)
        skip = zero
    del contact_map
    positions = len(values) if n_modes is None else min(len(values), skip + n_modes)
    what = (f"modes {skip + 1}..{positions}" if n_modes is None
            else f"the {positions - skip} lowest non-zero modes")
    with _step(steps, f"pseudo-inverse diagonal over {what}"):
        diagonal = pseudo_inverse_diagonal(vectors, values[:positions], skip=skip, jobs=jobs)
        if model == "anm":
            msf = diagonal[0::3] + diagonal[1::3] + diagonal[2::3]
        else:
            msf = diagonal
    correlations = None
    if cross_correlations:
        with _step(steps, f"cross-correlations ({n} x {n}) from the pseudo-inverse"):
            chosen = vectors if positions == vectors.shape[1] else vectors[:, :positions]
            correlations = _cross_correlations(chosen, values[:positions], skip, model, jobs)
    return Fluctuations(msf, values, contacts, zero, model, cutoff, spring_name,
                        positions - skip, n_modes is None, used_solver,
                        vectors if keep_vectors else None, correlations, loose)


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
