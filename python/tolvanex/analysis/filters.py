"""Sequence and column filters before scoring (gaps, identity, occupancy,
in a fixed order), the effective number of sequences and the low-Meff
rule.

Values in, values out; the filters are libTolvanexModels' (tvm_coev_*), so
that every host keeps the same rows and columns.
"""

from __future__ import annotations

import math
from dataclasses import dataclass

import numpy as np

from .._bindings import coevolution as _coev
from .._bindings.dca import sequence_weights
from ..io.alignments import alphabet, alphabet_names

_MILLION = 1_000_000
LOW_MEFF = _coev.LOW_MEFF  # below it, a ranking is warned of


def meff_is_low(meff: float) -> bool:
    """Whether an effective number of sequences is too low for its ranked
    pairs to mean much (below `LOW_MEFF`): the pairs of so few independent
    sequences rank their shared history, not couplings.

    Examples
    --------
    >>> meff_is_low(4.99), meff_is_low(5.0)
    (True, False)
    """
    return _coev.meff_is_low(meff)


def _matrix(codes) -> np.ndarray:
    codes = np.asarray(codes)
    if codes.ndim != 2:
        raise ValueError(f"codes: an (N, L) matrix is expected, got {codes.ndim} dimensions")
    return codes


def identity_filter(codes: np.ndarray, threshold: float, residues: int = 20) -> np.ndarray:
    """Which sequences to keep so that no two kept ones are more than
    `threshold` identical.

    Each sequence, in alignment order, is dropped when it is that similar
    to one already kept (the library's tvm_coev_identity_filter): memory
    about 9 N L bytes, time growing as N x (kept) x L. Identity here
    is the share of identical residues over the columns where both
    sequences have a residue (codes below `residues`): a filter of gapped
    fragments should not keep two copies of one sequence because one is
    shorter; a pair without any such column counts as 0. "More than" is
    compared in integers, as the sequence weights compare it (the threshold
    in millionths N: same * 10^6 > N * both), so that a tie is never above.

    Parameters
    ----------
    codes : (N, L) int array
        Encoded alignment; codes ``residues`` and above are gaps/unknowns.
    threshold : float
        Largest identity allowed between two kept sequences, in [0, 1].
    residues : int, default 20
        The number of ordinary codes (20 amino acids).

    Returns
    -------
    (N,) numpy.ndarray of bool
        The mask of the kept sequences.

    Examples
    --------
    >>> identity_filter(np.array([[0, 1, 2], [0, 1, 2], [3, 4, 5]]), 0.8).tolist()
    [True, False, True]
    """
    _fraction(threshold, "threshold")
    return _coev.identity_filter(_matrix(codes), threshold, residues)


def threshold_millionths(threshold: float) -> int:
    """An identity threshold as the whole number of millionths nearest to
    it: every identity rule of the package compares integers against it
    (matches * 10^6 > millionths * length), so that a tie is never above.

    Examples
    --------
    >>> threshold_millionths(0.7), threshold_millionths(1 / 3)
    (700000, 333333)
    """
    # floor(t 10^6 + 1/2), as the library computes it
    return int(math.floor(float(threshold) * _MILLION + 0.5))


def gap_filter(codes: np.ndarray, max_fraction: float, residues: int = 20) -> np.ndarray:
    """Which sequences hold at most `max_fraction` gaps and unknowns.

    Parameters
    ----------
    codes : (N, L) int array
        Encoded alignment; codes ``residues`` and above are excluded codes.
    max_fraction : float
        Largest share of a sequence's columns that may hold excluded codes,
        in [0, 1].
    residues : int, default 20
        The number of ordinary codes, q - g.

    Returns
    -------
    (N,) numpy.ndarray of bool

    Examples
    --------
    >>> gap_filter(np.array([[0, 20, 20], [0, 1, 20]]), 0.5).tolist()
    [False, True]
    """
    _fraction(max_fraction, "max_fraction")
    # The share itself against the fraction: max_fraction * L would round
    # (0.57 * 100 is 56.99999999999999, and 57 gaps in 100 were too many).
    return _coev.gap_filter(_matrix(codes), max_fraction, residues)


def occupancy_filter(codes: np.ndarray, min_fraction: float, residues: int = 20) -> np.ndarray:
    """Which columns hold an ordinary code in at least `min_fraction` of the
    sequences.

    Parameters
    ----------
    codes : (N, L) int array
    min_fraction : float
        In [0, 1].
    residues : int, default 20
        The number of ordinary codes, q - g.

    Returns
    -------
    (L,) numpy.ndarray of bool

    Examples
    --------
    >>> occupancy_filter(np.array([[0, 20], [1, 20], [2, 3]]), 0.5).tolist()
    [True, False]
    """
    _fraction(min_fraction, "min_fraction")
    # The share itself, as in gap_filter (0.7 * 10 is 7.000000000000001).
    return _coev.occupancy_filter(_matrix(codes), min_fraction, residues)


def effective_count(codes: np.ndarray, threshold: float = 0.8, *, q: int | None = None,
                    jobs: int = 1, progress=None) -> float:
    """The effective number of sequences, Meff: the sum of the sequence
    weights of `sequence_weights` (the library's one rule, that of the DI and
    PLM weights and of ProDy's calcMeff): each sequence weighs 1 / (the
    number of sequences whose identity with it, over all columns with a gap
    facing a gap a match, is above `threshold`, itself included), compared
    in integers, the weights summed in sequence order.

    Parameters
    ----------
    codes : (N, L) int array
    threshold : float, default 0.8
        Identity in [0, 1] above which two sequences count as one.
    q : int, optional
        The number of codes (default: the largest code + 1).
    jobs : int, default 1
        Threads (-1: every core); the result is the same for every count.
    progress : callable, optional
        ``progress(stage, done, total)``, as `sequence_weights` reports.

    Returns
    -------
    float

    Examples
    --------
    >>> effective_count(np.array([[0, 1, 2], [0, 1, 2], [3, 4, 5]]))
    2.0
    """
    _fraction(threshold, "threshold")
    codes = np.asarray(codes)
    if q is None:
        q = int(codes.max()) + 1 if codes.size and codes.dtype.kind in "iub" else 21
    return sequence_weights(codes, threshold, q=q, jobs=jobs, progress=progress)[1]


def _check_residues(codes: np.ndarray, residues) -> None:
    """Refuses q where m = q - g is meant: `residues` equal to a shipped
    alphabet's q (21 for protein, 5 for DNA and RNA) while the codes reach
    residues - 1, that alphabet's excluded code. The filters would then
    count every gap as a residue, without a word."""
    if isinstance(residues, (bool, np.bool_)) or not float(residues).is_integer() \
            or residues < 0:
        raise ValueError(f"residues: a whole number of at least 0 is expected, got {residues!r}")
    for name in alphabet_names():
        a = alphabet(name)
        if residues == a.q and codes.size and int(codes.max()) == a.q - 1:
            raise ValueError(f"residues: {residues} is q, the size of the {name} alphabet; the "
                             f"filters take m = q - g = {a.m}, the ordinary codes (with "
                             f"{residues}, the excluded code {a.q - 1} would count as a residue)")


def _fraction(value: float, name: str) -> None:
    if not 0.0 <= float(value) <= 1.0:
        raise ValueError(f"{name}: a fraction in [0, 1] is expected, got {value}")


@dataclass(frozen=True)
class Refined:
    """What `refine` kept: the original numbers of the kept rows and
    columns, and a line for each filter.

    Attributes
    ----------
    rows : (n,) numpy.ndarray of int64
        Kept sequences (0-based, in alignment order).
    columns : (l,) numpy.ndarray of int64
        Kept columns (0-based original column numbers).
    steps : list of str
        One line per filter applied, in order: what it kept.

    Examples
    --------
    >>> r = refine(np.array([[0, 1, 20], [0, 1, 20], [2, 3, 4]]), max_identity=0.9)
    >>> r.rows.tolist(), r.columns.tolist(), r.steps
    ([0, 2], [0, 1, 2], ['2 of 3 sequences kept, none more than 90% identical to one kept'])
    """

    rows: np.ndarray
    columns: np.ndarray
    steps: list

    def apply(self, codes: np.ndarray) -> np.ndarray:
        """The kept rows and columns of `codes`, int32 in Fortran order."""
        return np.asfortranarray(np.asarray(codes)[np.ix_(self.rows, self.columns)],
                                 dtype=np.int32)


def refine(codes: np.ndarray, residues: int = 20, max_gaps: float | None = None,
           max_identity: float | None = None, min_occupancy: float | None = None) -> Refined:
    """Sequence and column filters before scoring, in a fixed order.

    1. sequences with more than `max_gaps` excluded codes (`gap_filter`);
    2. of those left, sequences more than `max_identity` identical to one
       kept before them (`identity_filter`);
    3. over the sequences left, columns with less than `min_occupancy`
       ordinary codes (`occupancy_filter`).

    Columns keep their original numbers: `Refined.columns` lists them.

    Parameters
    ----------
    codes : (N, L) int array
    residues : int, default 20
        m, the number of ordinary codes: q - g (20 for protein, 4 for DNA
        and RNA; `Alphabet.m`). Codes m .. q-1 (gaps, unknowns) are the
        excluded ones the filters count. Not q: with q every gap would count
        as a residue, so q of a shipped alphabet is refused where the codes
        hold its excluded code.
    max_gaps, max_identity, min_occupancy : float or None
        Fractions in [0, 1]; None skips the filter.

    Returns
    -------
    Refined

    Raises
    ------
    ValueError
        A fraction outside [0, 1] (naming its argument), or `residues`
        that is q rather than m.

    Examples
    --------
    >>> r = refine(np.array([[0, 1, 20], [0, 1, 20], [2, 3, 4]]), max_identity=0.9,
    ...            min_occupancy=0.75)
    >>> r.rows.tolist(), r.columns.tolist()
    ([0, 2], [0, 1])
    """
    codes = np.asarray(codes)
    for name, value in (("max_gaps", max_gaps), ("max_identity", max_identity),
                        ("min_occupancy", min_occupancy)):
        if value is not None:
            _fraction(value, name)  # named as the caller wrote it
    _check_residues(codes, residues)
    n, length = codes.shape
    rows = np.arange(n)
    columns = np.arange(length)
    steps = []
    if max_gaps is not None:
        rows = rows[gap_filter(codes[rows], max_gaps, residues)]
        steps.append(f"{len(rows)} of {n} sequences hold at most {100 * max_gaps:g}% gaps "
                     f"and unknowns")
    if max_identity is not None:
        _fraction(max_identity, "max_identity")
        before = len(rows)
        rows = rows[identity_filter(codes[rows], max_identity, residues)]
        steps.append(f"{len(rows)} of {before} sequences kept, none more than "
                     f"{100 * max_identity:g}% identical to one kept")
    if min_occupancy is not None:
        columns = columns[occupancy_filter(codes[rows], min_occupancy, residues)]
        steps.append(f"{len(columns)} of {length} columns hold residues in at least "
                     f"{100 * min_occupancy:g}% of the {len(rows)} sequences")
    return Refined(rows, columns, steps)


def expand(scores: np.ndarray, columns: np.ndarray, length: int) -> np.ndarray:
    """The scores of kept columns placed at their original numbers in a
    `length` x `length` matrix, NaN in the rows and columns of the others.

    Parameters
    ----------
    scores : (l, l) numpy.ndarray
        The scores of the kept columns.
    columns : (l,) int array
        Their original numbers, 0-based (`Refined.columns`).
    length : int
        The original number of columns.

    Returns
    -------
    (length, length) numpy.ndarray

    Examples
    --------
    >>> expand(np.array([[1.0, 2.0], [2.0, 3.0]]), np.array([0, 2]), 3)[0].tolist()
    [1.0, nan, 2.0]
    """
    out = np.full((length, length), np.nan)
    out[np.ix_(columns, columns)] = scores
    return out
