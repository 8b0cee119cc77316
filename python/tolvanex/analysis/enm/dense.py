"""The dense path of an elastic network: the Hessian or Kirchhoff matrix,
every eigenpair (or the lowest) from libTolvanexModels' one dense entry,
the pseudo-inverse's diagonal summed in the library's order, the
cross-correlations from the library's pseudo-inverse, and the residual
check."""

from __future__ import annotations

from typing import Optional

import numpy as np

from ..._bindings import elastic_network as _lib
from ..._words import plural
from ...routines.network import contact_network, hessian, pseudo_inverse
from ..._bindings.eigen import largest_eigenvalue, symmetric_eigen
from ...parallel.executors import thread_count
from .results import (RIGID_MODES, Fluctuations, NetworkInPieces, _accuracy, _step,
                      count_zero_modes)
from .rigidity import (_check_apart, _components, _free_motion_nodes, _loose_nodes, _not_rigid,
                       _piece_gap)
from .springs import kirchhoff, spring_constants


# --- threads ------------------------------------------------------------------


def _workers(jobs: Optional[int]) -> int:
    """Threads for the sums: one unless asked (the package's jobs rule)."""
    return 1 if jobs is None else thread_count(jobs)


# --- the exact sums ---------------------------------------------------------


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
    values = np.asarray(eigenvalues, dtype=np.float64)
    columns = np.arange(len(values)) if modes is None else np.asarray(modes, dtype=np.intp)
    # In libTolvanexModels, the sum R's package calls too; its threads
    # share the rows in fixed blocks.
    return _lib.pseudo_inverse_diagonal(vectors, columns[skip:], values[skip:], _workers(jobs))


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
    driver = eigensolver if eigensolver in ("auto", "evd") else "evr"
    values, vectors = symmetric_eigen(matrix, count, driver,
                                      overwrite=True)
    return values, vectors, eigensolver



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
    options = _lib.CORRELATIONS if cross_correlations else 0
    return _lib.dense_memory(model, n, n_modes or 0, options)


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


def _dense_residual(model, springs_of_pairs, values, vectors, skip) -> float:
    """Every mode: the relative residual |H x - b| / |b| of x = P b for the
    probe b with its zero-mode part removed (a mode subset's check is the
    library's, `tvm_enm_mode_residual`)."""
    first, second, k, direction = springs_of_pairs
    b = _probe(vectors.shape[0])
    zero = vectors[:, :skip]
    b = b - zero @ (zero.T @ b)
    used = vectors[:, skip:]
    x = used @ ((used.T @ b) / values[skip:])
    r = _pair_product(model, first, second, k, direction, x) - b
    return float(np.linalg.norm(r) / np.linalg.norm(b))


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


def _dense_network(*, coords, model, cutoff, springs, spring_name, n_modes, jobs, eigensolver,
                   full_cc, chosen, contact_correlations, keep_vectors, chains, labels,
                   pieces, steps, memory) -> Fluctuations:
    rigid = RIGID_MODES[model]
    n = coords.shape[0]
    order = 3 * n if model == "anm" else n
    if eigensolver is None:
        eigensolver = "auto" if n_modes is None else "subset"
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
    every = ("auto", "evd", "evr")
    wanted = None if n_modes is None or eigensolver in every else n_modes + rigid
    name = {"auto": "LAPACK, the driver by the spectrum", "evd": "LAPACK dsyevd",
            "evr": "LAPACK dsyevr", "subset": "LAPACK dsyevr, subset"}[eigensolver]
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
            refusal = _not_rigid(model, zero, at_least=wanted is not None and zero >= wanted,
                                 cutoff=cutoff, count=count, kind=kind, loose=loose, gap=gap,
                                 labels=labels)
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
        if n_modes is None:
            residual = _dense_residual(model, pairs, values[:positions], vectors[:, :positions],
                                       skip)
        else:
            residual = _lib.mode_residual(model, coords, pairs[0], pairs[1], pairs[2],
                                          values[skip:positions], vectors[:, skip:positions])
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
