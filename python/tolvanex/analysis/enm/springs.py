"""Spring constants of elastic networks: the families (unit springs within
a cut-off, a constant, 1 / r^2, Hinsen's C-alpha force field) from
libTolvanexModels (`tvm_enm_springs`), the sequence separations a spring
function reads (`tvm_enm_separations`), for the dense matrices and the
sparse pair lists alike, and the GNM's Kirchhoff matrix."""

from __future__ import annotations

from typing import Optional, Sequence, Union

import numpy as np

from ..._bindings import elastic_network as _lib
from ..._words import plural
from .results import SPRINGS, SpringFunction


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
    # Products, not a power function, in the library: the R package calls
    # the same function and gets the same bits.
    return _lib.springs("hinsen", distance, False, rmin)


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
    return _lib.springs("inverse-square", distance, False)


def _chain_codes(chains: Optional[Sequence[str]]) -> Optional[np.ndarray]:
    """One code per distinct chain id, for the library."""
    if chains is None:
        return None
    order: dict = {}
    return np.array([order.setdefault(c, len(order)) for c in chains], dtype=np.int32)


def _separations(chains: Optional[Sequence[str]], n: int) -> np.ndarray:
    """|i - j| within a chain, inf between chains."""
    return _lib.separations(n, chain_codes=_chain_codes(chains))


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
            return np.asfortranarray(_lib.springs("cutoff", count=n * n).reshape(n, n))
        if springs not in SPRINGS:
            raise ValueError(f"springs: one of {', '.join(SPRINGS)}, a number or a function "
                             f"is expected, got {springs!r}")
        values = _lib.springs(springs, network.sq_dist, True, _lib.HINSEN_RMIN)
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
        return np.asfortranarray(_lib.springs("constant", None, False, value, n * n)
                                 .reshape(n, n))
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
    n = network.contacts.shape[0]
    constants = np.broadcast_to(np.asarray(springs, dtype=np.float64), (n, n))
    return _lib.kirchhoff(network.contacts, constants)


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
            return _lib.springs("cutoff", count=count)
        if springs not in SPRINGS:
            raise ValueError(f"springs: one of {', '.join(SPRINGS)}, a number or a function "
                             f"is expected, got {springs!r}")
        values = _lib.springs(springs, sq_dist, True, _lib.HINSEN_RMIN)
    elif callable(springs):
        distance = np.sqrt(np.asarray(sq_dist, dtype=np.float64))
        nodes = len(chains) if chains is not None else \
            int(max(first.max(initial=-1), second.max(initial=-1))) + 1
        separation = _lib.separations(nodes, first, second, _chain_codes(chains))
        values = np.asarray(springs(distance, separation), dtype=np.float64)
        if values.shape != (count,):
            raise ValueError(f"springs: the function returned shape {values.shape} for "
                             f"{plural(count, 'contact pair')}, ({count},) expected (it must work "
                             "elementwise)")
    else:
        value = float(springs)
        if not np.isfinite(value):
            raise ValueError(f"springs: a finite spring constant is expected, got {value}")
        return _lib.springs("constant", None, False, value, count)
    values = np.array(values, dtype=np.float64)
    bad = np.flatnonzero(~np.isfinite(values))
    if bad.size:
        p = int(bad[0])
        raise ValueError(f"springs: a non-finite spring constant ({values[p]}) for the "
                         f"contact of nodes {int(first[p])} and {int(second[p])}")
    return values
