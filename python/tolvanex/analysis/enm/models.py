"""The entry points of the elastic network models (`elastic_network`,
`anm_fluctuations`, `gnm_fluctuations`): the arguments checked once, the
path chosen by libTolvanexModels' rule (`tvm_enm_choose_solver`), and the
fit to the B-factors attached to the result."""

from __future__ import annotations

import numbers
from typing import Optional, Sequence, Union

import numpy as np

from ..._bindings import elastic_network as _lib
from ...parallel.memory import JobTooLarge, format_size, refuse_if_too_large
from .bfactors import bfactor_fits
from .dense import _dense_network
from .results import (DEFAULT_CUTOFF, EIGENSOLVERS, MIN_NODES, MODELS, RIGID_MODES, SOLVERS,
                      SPARSE_FROM, SPRINGS, Fluctuations, SpringFunction, StepHook,
                      _sparse_available)
from .rigidity import _describe
from .sparse import _sparse_network

def _check_options(coords, *, model, cutoff, springs, n_modes, solver, eigensolver, pieces,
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


def _sparse_refusal(code: int, eigensolver: Optional[str]) -> Optional[str]:
    """Why the sparse path cannot give what is asked, in words (None: it
    can), from the library's reason."""
    return {
        _lib.SPARSE_FITS_REQUEST: None,
        _lib.SPARSE_NEEDS_CUTOFF: ("springs between every pair make a dense matrix: the sparse "
                                   "path needs a finite cutoff (inverse-square and Hinsen's "
                                   "springs take one too)"),
        _lib.SPARSE_NO_PIECES: "pieces='allow' (a network in pieces) needs the dense path",
        _lib.SPARSE_NO_EVERY_VECTOR: ("keep_vectors without n_modes is every eigenvector, a "
                                      "dense matrix"),
        _lib.SPARSE_NO_DENSE_DRIVER: f"eigensolver {eigensolver!r} is a dense LAPACK driver",
    }[code]


def _plan_options(pieces: str, keep_vectors: bool, eigensolver: Optional[str],
                  correlations: bool) -> int:
    return ((_lib.PIECES_ALLOWED if pieces == "allow" else 0)
            | (_lib.EVERY_VECTOR if keep_vectors else 0)
            | (_lib.DENSE_DRIVER if eigensolver is not None else 0)
            | (_lib.CORRELATIONS if correlations else 0))


def elastic_network(coords, model: str = "anm", cutoff: Optional[float] = None,
                    springs: Union[str, float, SpringFunction] = "cutoff",
                    n_modes: Optional[int] = None, jobs: Optional[int] = None,
                    solver: str = "auto", eigensolver: Optional[str] = None,
                    cross_correlations: Union[bool, Sequence[int]] = False,
                    contact_correlations: bool = False,
                    keep_vectors: bool = False, chains: Optional[Sequence[str]] = None,
                    labels: Optional[Sequence[str]] = None, pieces: str = "error",
                    memory_limit: Union[None, str, int, float] = None,
                    steps: StepHook = None, bfactors=None) -> Fluctuations:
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
        hosts get the same bits: "auto" (the default for every mode: dsyevr
        over every eigenpair, or divide and conquer on dsyevr's reduction
        when the spectrum is one of repeated levels, a symmetric
        assembly's), "evr" (dsyevr) or "evd" (dsyevd) decompose the whole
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
    bfactors : (N,) array_like, optional
        Experimental B-factors (NaN: none for that node): the result's
        `bfactor_fits` then holds the line to them and Pearson's r, overall
        and per chain of `chains`.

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
        coords, model=model, cutoff=cutoff, springs=springs, n_modes=n_modes, solver=solver,
        eigensolver=eigensolver, pieces=pieces, labels=labels)
    n = coords.shape[0]
    full_cc = cross_correlations is True
    chosen = None
    if cross_correlations is not False and not full_cc:
        chosen = np.asarray(cross_correlations, dtype=np.int64).ravel()
        if chosen.size == 0 or chosen.min() < 0 or chosen.max() >= n:
            raise ValueError(f"cross_correlations: True or 0-based nodes in 0..{n - 1} are "
                             "expected")
    if bfactors is not None:
        bfactors = np.asarray(bfactors, dtype=np.float64)
        if bfactors.shape != (n,):
            raise ValueError(f"bfactors: {n} values are expected (one per node), got shape "
                             f"{bfactors.shape}")
    correlations = bool(full_cc or chosen is not None or contact_correlations)
    plan = _lib.choose_solver(model, n, cutoff, n_modes or 0, solver,
                              _plan_options(pieces, keep_vectors, eigensolver, correlations),
                              memory_limit, SPARSE_FROM[model])
    dense_need, dense_fits = plan.dense_bytes, plan.dense_fits
    refusal = _sparse_refusal(plan.sparse_refusal, eigensolver)
    if solver == "sparse" and refusal:
        raise ValueError(f"solver='sparse': {refusal}")
    auto = solver == "auto"
    solver = plan.chosen
    if auto and not _sparse_available():
        solver = "dense"
    options = dict(coords=coords, model=model, cutoff=cutoff, springs=springs,
                   spring_name=spring_name, n_modes=n_modes, jobs=jobs, full_cc=full_cc,
                   chosen=chosen, contact_correlations=contact_correlations,
                   keep_vectors=keep_vectors, chains=chains, labels=labels, steps=steps)
    result = None
    if solver == "sparse":
        hint = "" if dense_fits else f"the dense path needs about {format_size(dense_need)}"
        try:
            result = _sparse_network(**options, memory_limit=memory_limit, hint=hint)
        except JobTooLarge:
            # auto takes the path that fits: the sparse one's factor can
            # outgrow the dense matrices of a few thousand nodes.
            if not (auto and dense_fits):
                raise
    if result is None:
        if refusal is None:
            hint = "the sparse solver needs far less"
        elif plan.sparse_refusal == _lib.SPARSE_NO_EVERY_VECTOR:
            hint = ("n_modes=K gives the K lowest modes' vectors on the sparse path, in far "
                    "less memory")
        else:
            hint = ""
        refuse_if_too_large(
            dense_need, f"the dense {model.upper()} of {n} nodes ({order} x {order})",
            memory_limit, hint)
        result = _dense_network(**options, eigensolver=eigensolver, pieces=pieces,
                                memory=dense_need)
    if bfactors is not None:
        result = result._replace(bfactor_fits=bfactor_fits(result.fluctuations, bfactors,
                                                           chains))
    return result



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
