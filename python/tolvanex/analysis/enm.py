"""Elastic network models of structures: predicted fluctuations and their
fit to experimental B-factors.

Values in, values out: nothing here prints, plots or reads files. A long
computation takes an optional `steps` hook, a callable that receives the
name of each step and returns a context manager around it (the command
line times them with it).
"""

from __future__ import annotations

import contextlib
from typing import Callable, ContextManager, NamedTuple, Optional

import numpy as np

from ..network import contact_network, hessian, pseudo_inverse

StepHook = Optional[Callable[[str], ContextManager]]


def _step(steps: StepHook, what: str) -> ContextManager:
    return contextlib.nullcontext() if steps is None else steps(what)


class Fluctuations(NamedTuple):
    """What `anm_fluctuations` computes.

    Attributes
    ----------
    fluctuations : (N,) numpy.ndarray
        Each node's predicted mean-square fluctuation: the trace of its
        3 x 3 diagonal block of the pseudo-inverse.
    eigenvalues : (3N,) numpy.ndarray
        The Hessian's eigenvalues, ascending.
    contacts : int
        Pairs of nodes within the cut-off.
    zero_modes : int
        Eigenvalues below 1e-8 of the largest in magnitude (6 for a network
        in one piece).
    """

    fluctuations: np.ndarray
    eigenvalues: np.ndarray
    contacts: int
    zero_modes: int


def count_zero_modes(eigenvalues: np.ndarray, tolerance: float = 1e-8) -> int:
    """How many eigenvalues are zero to within `tolerance` of the largest.

    Examples
    --------
    >>> count_zero_modes(np.array([1e-15, -2e-14, 0.5, 3.0]))
    2
    """
    values = np.abs(np.asarray(eigenvalues, dtype=np.float64))
    if values.size == 0:
        return 0
    return int((values < tolerance * values.max()).sum())


def anm_fluctuations(coords, cutoff: float = 15.0, steps: StepHook = None) -> Fluctuations:
    """Mean-square fluctuations of an anisotropic network model.

    Unit springs join the nodes within `cutoff`; the Hessian's eigenpairs
    come from numpy's eigh, and the pseudo-inverse sums every mode but the
    six lowest (the rigid-body motions).

    Parameters
    ----------
    coords : (N, 3) array_like
        Node positions (C-alpha atoms, say) in angstrom.
    cutoff : float, default 15.0
        Contact radius in angstrom.
    steps : callable, optional
        Receives each step's name and returns a context manager around it.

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
    coords = np.asarray(coords, dtype=np.float64)
    n = coords.shape[0]
    with _step(steps, f"contact network of {n} C-alpha atoms at {cutoff:g} A"):
        network = contact_network(coords, cutoff)
    with _step(steps, f"Hessian ({3 * n} x {3 * n})"):
        hess = hessian(network, 1.0)
    with _step(steps, "eigen-decomposition (numpy eigh)"):
        values, vectors = np.linalg.eigh(hess)
    with _step(steps, f"pseudo-inverse over modes 7..{3 * n}"):
        pinv = pseudo_inverse(vectors, values, skip=6)
    diagonal = np.diagonal(pinv)
    msf = diagonal[0::3] + diagonal[1::3] + diagonal[2::3]
    contacts = int(network.contacts.sum()) // 2
    return Fluctuations(msf, values, contacts, count_zero_modes(values))


class BfactorFit(NamedTuple):
    """Predicted fluctuations against experimental B-factors.

    Attributes
    ----------
    scale : float
        The least-squares factor from fluctuation to B-factor (NaN when the
        fluctuations are all zero).
    r : float
        The Pearson correlation (NaN when the B-factors are all equal).
    """

    scale: float
    r: float


def bfactor_fit(fluctuations, bfactors) -> BfactorFit:
    """The least-squares scale and the Pearson r of fluctuations against
    B-factors.

    Examples
    --------
    >>> fit = bfactor_fit([1.0, 2.0, 3.0], [10.0, 20.0, 30.0])
    >>> round(fit.scale, 12), round(fit.r, 12)
    (10.0, 1.0)
    """
    msf = np.asarray(fluctuations, dtype=np.float64)
    b = np.asarray(bfactors, dtype=np.float64)
    norm = float(msf @ msf)
    scale = float(msf @ b / norm) if norm > 0 else float("nan")
    r = float(np.corrcoef(msf, b)[0, 1]) if np.ptp(b) > 0 else float("nan")
    return BfactorFit(scale, r)
