"""Predicted fluctuations against experimental B-factors: the line from one
to the other and Pearson's r, overall and per chain, from
libTolvanexModels (`tvm_enm_bfactor_fit`, `tvm_enm_chain_fits`), so that
every host draws the same line and states the same r."""

from __future__ import annotations

from typing import NamedTuple, Optional, Sequence

import numpy as np

from ..._bindings import elastic_network as _lib

# A side whose spread is below this fraction of its mean magnitude is
# constant to rounding (a complete graph's GNM fluctuations differ by some
# 1e-15): a correlation with it would be a correlation of rounding noise.
CONSTANT_SPREAD = 1e-12
# Per-chain r needs at least this many nodes with a B-factor.
CHAIN_FIT_MIN_NODES = _lib.CHAIN_FIT_MIN_NODES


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
    return _lib.is_constant(values)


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


def _checked(fluctuations, bfactors) -> tuple[np.ndarray, np.ndarray]:
    msf = np.asarray(fluctuations, dtype=np.float64)
    b = np.asarray(bfactors, dtype=np.float64)
    if msf.ndim != 1 or msf.shape != b.shape or not msf.size:
        raise ValueError(f"fluctuations, bfactors: two non-empty (N,) arrays of one length are "
                         f"expected, got shapes {msf.shape} and {b.shape}")
    return msf, b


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
    return _lib.bfactor_fit(*_checked(fluctuations, bfactors)).kind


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
    origin, scale = (f . b) / (f . f), offset 0, and no r. A node without a
    B-factor (NaN) takes no part. Every sum runs left to right, in
    libTolvanexModels (`tvm_enm_bfactor_fit`), the fit R's package calls
    too.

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
    found = _lib.bfactor_fit(*_checked(fluctuations, bfactors))
    return BfactorFit(found.scale, found.r, found.offset)


class ChainFit(NamedTuple):
    """One chain's line and r (r NaN below `CHAIN_FIT_MIN_NODES` nodes with
    a B-factor).

    Attributes
    ----------
    chain : str
    fit : BfactorFit
    kind : str
        As `fit_kind` names it.
    nodes : int
        The chain's nodes with a B-factor.
    """

    chain: str
    fit: BfactorFit
    kind: str
    nodes: int


class BfactorFits(NamedTuple):
    """The fit of every node with a B-factor and of each chain's, computed
    once by the library: what the table, the pictures and the summaries
    state.

    Attributes
    ----------
    fit : BfactorFit
        Over every node with a B-factor.
    kind : str
        Its line (`fit_kind`).
    nodes : int
        The nodes with a B-factor.
    chains : tuple of ChainFit
        One per chain, in the order the chains first appear.
    """

    fit: BfactorFit
    kind: str
    nodes: int
    chains: tuple = ()

    def chain(self, name: str) -> Optional[ChainFit]:
        """The fit of the chain named `name` (None for a chain not there)."""
        for item in self.chains:
            if item.chain == name:
                return item
        return None


def bfactor_fits(fluctuations, bfactors, chains: Optional[Sequence[str]] = None) -> BfactorFits:
    """The fit overall and per chain (one chain when `chains` is None).

    Parameters
    ----------
    fluctuations, bfactors : (N,) array_like
        Nodes whose B-factor is NaN take no part.
    chains : sequence of str, optional
        Each node's chain.

    Returns
    -------
    BfactorFits

    Examples
    --------
    >>> fits = bfactor_fits([1.0, 2.0, 3.0, 1.0, 5.0], [2.0, 4.0, 7.0, 1.0, 9.0],
    ...                     ["A", "A", "A", "B", "B"])
    >>> [(c.chain, c.nodes, round(c.fit.r, 3)) for c in fits.chains]
    [('A', 3, 0.993), ('B', 2, nan)]
    """
    msf, b = _checked(fluctuations, bfactors)
    overall = _lib.bfactor_fit(msf, b)
    names = [""] * len(msf) if chains is None else [str(c) for c in chains]
    if len(names) != len(msf):
        raise ValueError(f"chains: {len(msf)} chain ids are expected, got {len(names)}")
    order: dict = {}
    codes = np.array([order.setdefault(name, len(order)) for name in names], dtype=np.int32)
    per = _lib.chain_fits(msf, b, codes, len(order))
    return BfactorFits(
        BfactorFit(overall.scale, overall.r, overall.offset), overall.kind, overall.nodes,
        tuple(ChainFit(name, BfactorFit(f.scale, f.r, f.offset), f.kind, f.nodes)
              for name, f in zip(order, per)))
