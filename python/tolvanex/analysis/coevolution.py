"""Coevolution analysis on score matrices: corrections, ranking, sequence
filters, mapping alignment columns to residues and contact precision.

Values in, values out: nothing here prints, plots or reads files.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Mapping, Sequence

import numpy as np

from ..routines.coupling import mutual_information
from .._bindings.dca import sequence_weights
from ..io.alignments import AMINO_ACIDS, alphabet, alphabet_names

DEPTHS = (("L/10", 10), ("L/5", 5), ("L/2", 2), ("L", 1))  # ranked pairs: L // divisor


def top_pairs(scores: np.ndarray, count: int, separation: int = 1) -> list[tuple[int, int, float]]:
    """The highest-scoring pairs of columns, best first.

    Parameters
    ----------
    scores : (ncol, ncol) numpy.ndarray
        A symmetric score matrix; only its upper triangle is read.
    count : int
        How many pairs to return (fewer when fewer can be ranked).
    separation : int, default 1
        Least distance j - i between the columns of a pair, at least 1.

    Returns
    -------
    list of (int, int, float)
        (i, j, score) with i < j, 0-based columns; equal scores keep the
        pairs' row-major order; NaN and infinite scores are passed over.

    Examples
    --------
    >>> top_pairs(np.array([[0, 3, 1], [3, 0, 2], [1, 2, 0]]), 2)
    [(0, 1, 3.0), (1, 2, 2.0)]
    """
    if int(count) < 0:
        raise ValueError(f"count: at least 0 is expected, got {count}")
    if int(separation) < 1:
        raise ValueError(f"separation: at least 1 is expected (pairs i < j), got {separation}")
    i, j = np.triu_indices(scores.shape[0], k=separation)
    values = scores[i, j]
    finite = np.isfinite(values)
    i, j, values = i[finite], j[finite], values[finite]
    best = np.argsort(-values, kind="stable")[:count]
    return [(int(i[k]), int(j[k]), float(values[k])) for k in best]


def _off_diagonal_means(scores: np.ndarray) -> tuple[np.ndarray, float]:
    """The column means and the overall mean of the off-diagonal scores
    that both corrections use: mean_j = c_j / (n - 1) and mean = T / (n (n
    - 1)), the product formed as an integer (see `_off_diagonal_sums`)."""
    _, sums, total = _off_diagonal_sums(scores)
    n = sums.shape[0]
    return sums / (n - 1), total / (n * (n - 1))


def _off_diagonal_sums(scores: np.ndarray) -> tuple[np.ndarray, np.ndarray, float]:
    """The sums the corrections start from, in the order they state.

    D is `scores` with its diagonal set to 0. Column sums c_j = (((D[0, j]
    + D[1, j]) + D[2, j]) + ... + D[n-1, j]), one row added at a time in
    ascending order; their total T = ((c_0 + c_1) + ...) + c_{n-1}, also
    ascending. Returns (D, c, T).
    """
    scores = np.asarray(scores, dtype=np.float64)
    if scores.ndim != 2 or scores.shape[0] != scores.shape[1] or scores.shape[0] < 2:
        raise ValueError(f"scores: a square matrix of order 2 or more is expected, got shape "
                         f"{scores.shape}")
    off = np.array(scores, dtype=np.float64, order="C")
    np.fill_diagonal(off, 0.0)
    sums = off[0].copy()
    for row in off[1:]:
        sums += row
    total = 0.0
    for value in sums.tolist():
        total += value
    return off, sums, total


def average_product_correction(scores: np.ndarray) -> np.ndarray:
    """Average-product correction (APC) of a symmetric score matrix.

    APC(i, j) = S(i, j) - (mean_i * mean_j) / mean, where mean_i is column
    i's mean over its off-diagonal entries and mean the mean of all
    off-diagonal entries: it removes the part of a pair's score that its
    columns' overall variability explains (high-entropy or gappy columns).

    Order of operations (so that any host reproduces the bits): with D the
    matrix with its diagonal set to 0, c_j = D[0, j] + D[1, j] + ... added
    one row at a time in ascending order; T = c_0 + c_1 + ... in ascending
    order; mean_j = c_j / (n - 1); mean = T / (n (n - 1)), the product
    formed as an integer; then S(i, j) - ((mean_i * mean_j) / mean).

    Parameters
    ----------
    scores : (ncol, ncol) numpy.ndarray
        A symmetric score matrix (its diagonal is ignored), ncol >= 2.

    Returns
    -------
    numpy.ndarray
        The corrected matrix, NaN on the diagonal (and everywhere when all
        off-diagonal scores are 0).

    Examples
    --------
    >>> s = np.array([[0., 2., 1.], [2., 0., 1.], [1., 1., 0.]])
    >>> float(average_product_correction(s)[0, 1])
    0.3125
    """
    mean_col, overall = _off_diagonal_means(scores)
    with np.errstate(divide="ignore", invalid="ignore"):
        corrected = np.asarray(scores, dtype=np.float64) - np.outer(mean_col, mean_col) / overall
    np.fill_diagonal(corrected, np.nan)
    return corrected


def average_sum_correction(scores: np.ndarray) -> np.ndarray:
    """Average-sum correction (ASC) of a symmetric score matrix.

    ASC(i, j) = S(i, j) - ((mean_i + mean_j) - mean), the column means and
    the overall mean as in `average_product_correction` (same sums, same
    order); the additive counterpart of the product form.

    Parameters
    ----------
    scores : (ncol, ncol) numpy.ndarray
        A symmetric score matrix (its diagonal is ignored), ncol >= 2.

    Returns
    -------
    numpy.ndarray
        The corrected matrix, NaN on the diagonal.

    Examples
    --------
    >>> s = np.array([[0., 2., 1.], [2., 0., 1.], [1., 1., 0.]])
    >>> float(average_sum_correction(s)[0, 1])
    0.33333333333333326
    """
    mean_col, overall = _off_diagonal_means(scores)
    corrected = np.asarray(scores, dtype=np.float64) - \
        ((mean_col[:, None] + mean_col[None, :]) - overall)
    np.fill_diagonal(corrected, np.nan)
    return corrected


CORRECTIONS = {"apc": average_product_correction, "asc": average_sum_correction}
NORMALISATIONS = ("joint", "min", "max")


def normalise(scores: np.ndarray, how: str, entropy: np.ndarray | None = None) -> np.ndarray:
    """A score matrix divided by an entropy of each pair.

    With H the column entropies (by default the diagonal of `scores`, which
    holds each column's entropy for the raw scores of every method):

    - "joint": S(i, j) / ((H_i + H_j) - S(i, j)), the joint entropy of the
      pair for a mutual information S (H_ij = H_i + H_j - I_ij);
    - "min": S(i, j) / min(H_i, H_j);
    - "max": S(i, j) / max(H_i, H_j).

    Each is one IEEE operation per element in the order written; a
    denominator that is not positive (a column of one symbol) gives 0.0.

    Parameters
    ----------
    scores : (ncol, ncol) numpy.ndarray
        A symmetric score matrix (raw: not corrected).
    how : {"joint", "min", "max"}
    entropy : (ncol,) numpy.ndarray, optional
        Column entropies in the scores' unit (`column_entropy`); default the
        diagonal of `scores`.

    Returns
    -------
    numpy.ndarray
        The normalised matrix, same shape.

    Examples
    --------
    >>> s = np.array([[1.0, 0.5], [0.5, 2.0]])
    >>> normalise(s, "joint")[0, 1], normalise(s, "min")[0, 1], normalise(s, "max")[0, 1]
    (0.2, 0.5, 0.25)
    """
    scores = np.asarray(scores, dtype=np.float64)
    if scores.ndim != 2 or scores.shape[0] != scores.shape[1]:
        raise ValueError(f"scores: a square matrix is expected, got shape {scores.shape}")
    h = np.diagonal(scores).copy() if entropy is None else \
        np.asarray(entropy, dtype=np.float64)
    if h.shape != (scores.shape[0],):
        raise ValueError(f"entropy: {scores.shape[0]} values expected, got shape {h.shape}")
    if how == "joint":
        denominator = (h[:, None] + h[None, :]) - scores
    elif how == "min":
        denominator = np.minimum(h[:, None], h[None, :])
    elif how == "max":
        denominator = np.maximum(h[:, None], h[None, :])
    else:
        raise ValueError(f"how: one of {', '.join(NORMALISATIONS)} is expected, got {how!r}")
    positive = denominator > 0
    return np.divide(scores, np.where(positive, denominator, 1.0),
                     out=np.zeros_like(scores), where=positive)


def column_entropy(codes: np.ndarray, q: int = 21, excluded: int = 1) -> np.ndarray:
    """Each column's entropy in bits, from the library's own counts.

    The diagonal of the library's score matrix for each column alone: over
    the rows where the column holds an ordinary code when `excluded` > 0
    (SUMI's diagonal), over all rows and codes when `excluded` = 0 (ORMI's).

    Parameters
    ----------
    codes : (N, L) array of int
        Codes in [0, q).
    q : int, default 21
    excluded : int, default 1

    Returns
    -------
    (L,) numpy.ndarray of float64

    Examples
    --------
    >>> column_entropy(np.array([[0, 0], [1, 0]]), q=2, excluded=0).tolist()
    [1.0, 0.0]
    """
    codes = np.asarray(codes)
    if codes.ndim != 2:
        raise ValueError(f"codes: an (N, L) matrix is expected, got {codes.ndim} dimensions")
    method = "sumi" if excluded else "ormi"
    out = np.empty(codes.shape[1])
    for column in range(codes.shape[1]):
        one = np.asfortranarray(codes[:, column:column + 1], dtype=np.int32)
        out[column] = mutual_information(one, q, excluded=excluded, method=method)[0, 0]
    return out


def score_variant(scores: np.ndarray, correction: str | None = None,
                  normalisation: str | None = None, entropy: np.ndarray | None = None
                  ) -> np.ndarray:
    """A raw score matrix normalised, then corrected: the order is fixed.

    Parameters
    ----------
    scores : (ncol, ncol) numpy.ndarray
        Raw scores (the library's matrix).
    correction : {"apc", "asc"} or None
    normalisation : {"joint", "min", "max"} or None
    entropy : (ncol,) numpy.ndarray, optional
        See `normalise`.

    Returns
    -------
    numpy.ndarray

    Examples
    --------
    >>> s = np.array([[1.0, 0.5, 0.2], [0.5, 2.0, 0.1], [0.2, 0.1, 1.5]])
    >>> bool(np.isnan(score_variant(s, "apc", "min")[0, 0]))
    True
    """
    if correction is not None and correction not in CORRECTIONS:
        raise ValueError(f"correction: one of {', '.join(CORRECTIONS)} is expected, got "
                         f"{correction!r}")
    out = np.asarray(scores, dtype=np.float64)
    if normalisation is not None:
        out = normalise(out, normalisation, entropy)
    if correction is not None:
        out = CORRECTIONS[correction](out)
    return out


def variant_name(method: str, correction: str | None = None,
                 normalisation: str | None = None) -> str:
    """How tables name a score: "SUMI", "ORMI+APC", "SUMI/joint+ASC".

    Parameters
    ----------
    method : str
        "ormi", "sumi", "esmi" or "demi".
    correction : {"apc", "asc"} or None
    normalisation : {"joint", "min", "max"} or None

    Returns
    -------
    str

    Examples
    --------
    >>> variant_name("ormi", "apc"), variant_name("sumi", "asc", "min")
    ('ORMI+APC', 'SUMI/min+ASC')
    """
    return (method.upper() + (f"/{normalisation}" if normalisation else "")
            + (f"+{correction.upper()}" if correction else ""))


def identity_filter(codes: np.ndarray, threshold: float, residues: int = 20) -> np.ndarray:
    """Which sequences to keep so that no two kept ones are more than
    `threshold` identical.

    Each sequence, in alignment order, is dropped when it is that similar
    to one already kept. Memory stays at a few tens of MB (blocks of rows
    against the kept ones); the time grows as N x (kept) x L. Identity here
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
    identity = _Identity(codes, residues)
    n = np.asarray(codes).shape[0]
    kept = np.zeros(n, dtype=bool)
    chosen: list[int] = []
    step = 256
    # Greedy in alignment order: a block of rows is first checked against
    # the rows kept before it, then its survivors one by one against each
    # other, which is the same as one row at a time.
    for start in range(0, n, step):
        rows = np.arange(start, min(n, start + step))
        free = ~identity.above(rows, np.array(chosen, dtype=np.int64), threshold).any(axis=1)
        inner = identity.above(rows, rows, threshold)
        taken: list[int] = []
        for b in np.flatnonzero(free).tolist():
            if not inner[b, taken].any():
                taken.append(b)
        chosen += [start + b for b in taken]
    kept[chosen] = True
    return kept


_BLOCK_BYTES = 1 << 25  # about 32 MB of comparisons at a time
_MILLION = 1_000_000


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


class _Identity:
    """Identical residues between rows of an encoded alignment, over the
    columns where both hold one (codes below `residues`), against a
    threshold. Worked out in blocks, so that memory stays at a few tens of
    MB whatever the number of sequences."""

    def __init__(self, codes: np.ndarray, residues: int):
        codes = np.asarray(codes)
        self.residue = np.ascontiguousarray(codes < residues)
        # Gaps and unknowns get a different code in each operand: they never match.
        self.left = np.ascontiguousarray(np.where(self.residue, codes, -1).astype(np.int16))
        self.right = np.ascontiguousarray(np.where(self.residue, codes, -2).astype(np.int16))
        self.length = codes.shape[1]

    def above(self, rows: np.ndarray, others: np.ndarray, threshold: float) -> np.ndarray:
        """(len(rows), len(others)) bools: identity above `threshold`, in
        integers as the sequence weights compare it (the threshold in
        millionths N: same * 10^6 > N * both; never for a pair without a
        column where both hold a residue)."""
        out = np.zeros((len(rows), len(others)), dtype=bool)
        if not len(rows) or not len(others):
            return out
        millionths = threshold_millionths(threshold)
        step = max(1, _BLOCK_BYTES // max(1, len(rows) * self.length))
        left, residue = self.left[rows], self.residue[rows]
        for start in range(0, len(others), step):
            chunk = others[start:start + step]
            same = (left[:, None, :] == self.right[chunk][None, :, :]).sum(axis=2, dtype=np.int64)
            both = (residue[:, None, :] & self.residue[chunk][None, :, :]).sum(axis=2,
                                                                                dtype=np.int64)
            out[:, start:start + step] = (same * _MILLION > millionths * both) & (both > 0)
        return out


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
    codes = np.asarray(codes)
    excluded = np.count_nonzero(codes >= residues, axis=1)
    # The share itself against the fraction: max_fraction * L would round
    # (0.57 * 100 is 56.99999999999999, and 57 gaps in 100 were too many).
    return excluded / codes.shape[1] <= max_fraction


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
    codes = np.asarray(codes)
    occupied = np.count_nonzero(codes < residues, axis=0)
    # The share itself, as in gap_filter (0.7 * 10 is 7.000000000000001).
    return occupied / codes.shape[0] >= min_fraction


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


def residue_numbers(row: np.ndarray, start: int = 1, residues: np.ndarray | None = None
                    ) -> np.ndarray:
    """Each column's residue number in one aligned sequence: the sequence's
    residues numbered from `start` in column order, -1 where it has a gap.

    Parameters
    ----------
    row : (L,) array of uint8 letters (or of codes, with `residues` given)
        One aligned sequence.
    start : int, default 1
        The number of its first residue (from a '/start-end' suffix, say).
    residues : (L,) bool array, optional
        Which columns hold a residue; default: letters other than '-', '.'
        and '~'.

    Returns
    -------
    (L,) numpy.ndarray of int64

    Examples
    --------
    >>> residue_numbers(np.frombuffer(b"-AC-D", np.uint8), 10).tolist()
    [-1, 10, 11, -1, 12]
    """
    row = np.asarray(row)
    if residues is None:
        residues = ~np.isin(row, np.frombuffer(b"-.~", dtype=np.uint8))
    residues = np.asarray(residues, dtype=bool)
    numbers = np.cumsum(residues) - 1 + start
    return np.where(residues, numbers, -1)


def a2m_residue_numbers(raw_row: bytes, start: int = 1) -> np.ndarray:
    """Each match column's residue number in one A2M row as the file has it:
    insert states (lower-case residues) count as residues of the sequence
    but hold no column, so the numbers after an insert skip over it; '.'
    pads inserts and '-' is a gap.

    Parameters
    ----------
    raw_row : bytes
        The row with its insert states (`Alignment.raw_rows`).
    start : int, default 1
        The number of the sequence's first residue.

    Returns
    -------
    (L,) numpy.ndarray of int64
        One number per match column (upper case or '-'), -1 at gaps.

    Examples
    --------
    >>> a2m_residue_numbers(b"ACdeFG-H", 10).tolist()
    [10, 11, 14, 15, -1, 16]
    """
    raw = np.frombuffer(bytes(raw_row), dtype=np.uint8)
    lower = (raw >= ord("a")) & (raw <= ord("z"))
    dot, gap = raw == ord("."), np.isin(raw, np.frombuffer(b"-~", dtype=np.uint8))
    residue = ~(dot | gap)
    numbers = np.cumsum(residue) - 1 + start
    match = ~(lower | dot)
    return np.where(residue, numbers, -1)[match].astype(np.int64)


def ranked_pairs(scores: np.ndarray, separation: int = 1,
                 numbers: np.ndarray | None = None) -> np.ndarray:
    """Every pair of columns with a finite score, best first.

    Parameters
    ----------
    scores : (L, L) numpy.ndarray
        A symmetric score matrix (NaN for dropped columns).
    separation : int, default 1
        Least distance between a pair's columns: in residue numbers where
        `numbers` is given (pairs with an unnumbered column are left out),
        else in column numbers.
    numbers : (L,) int array, optional
        Each column's residue number, -1 for none.

    Returns
    -------
    (P, 2) numpy.ndarray of int64
        (i, j), 0-based columns, i < j; equal scores keep row-major order.

    Examples
    --------
    >>> ranked_pairs(np.array([[0, 3, 1], [3, 0, 2], [1, 2, 0.]])).tolist()
    [[0, 1], [1, 2], [0, 2]]
    """
    i, j = np.triu_indices(scores.shape[0], k=1)
    keep = np.isfinite(scores[i, j])
    if numbers is not None:
        numbers = np.asarray(numbers)
        keep &= (numbers[i] >= 0) & (numbers[j] >= 0)
        keep &= np.abs(numbers[j] - numbers[i]) >= separation
    else:
        keep &= (j - i) >= separation
    i, j = i[keep], j[keep]
    order = np.argsort(-scores[i, j], kind="stable")
    return np.stack([i[order], j[order]], axis=1).astype(np.int64)


def pair_distances(xyz: np.ndarray, columns: Mapping[int, int], i: np.ndarray,
                   j: np.ndarray) -> np.ndarray:
    """Distances between the residues that columns i[k] and j[k] map to (NaN
    where either column is unmapped).

    Parameters
    ----------
    xyz : (R, 3) numpy.ndarray
        A position per residue index (`Structure.beta` or `.coords`).
    columns : mapping of int to int
        Alignment column -> residue index.
    i, j : (P,) int arrays
        The pairs' alignment columns.

    Returns
    -------
    (P,) numpy.ndarray of float64

    Examples
    --------
    >>> pair_distances(np.array([[0., 0, 0], [3, 4, 0]]), {0: 0, 2: 1}, np.array([0, 0]),
    ...                np.array([2, 1])).tolist()
    [5.0, nan]
    """
    out = np.full(len(i), np.nan)
    mapped = np.array([c in columns and d in columns for c, d in zip(i, j)], dtype=bool)
    if mapped.any():
        ri = np.array([columns[c] for c in np.asarray(i)[mapped]], dtype=np.int64)
        rj = np.array([columns[c] for c in np.asarray(j)[mapped]], dtype=np.int64)
        out[mapped] = np.linalg.norm(xyz[ri] - xyz[rj], axis=1)
    return out


def closest_sequence(names: Sequence[str], sequences: Sequence[str], structure,
                     limit: int = 1000):
    """The alignment sequence that best matches a chain of a structure.

    A local alignment (BLOSUM62, gap open -10, extend -0.5; Biopython's
    PairwiseAligner) of each of the first `limit` sequences' residues
    against each chain's sequence.

    Parameters
    ----------
    names, sequences : sequences of str
        The alignment's names and aligned rows (upper case).
    structure : tolvanex.Structure
        The structure read.
    limit : int, default 1000
        How many sequences to try.

    Returns
    -------
    dict or tuple or None
        A dict (row, name, chain, identity, coverage and `columns`, alignment
        column -> structure residue index) when the best match has at least
        30% identity over at least 80% of its residues; ("weak", that dict)
        otherwise (a local alignment of a short stretch at 30-40% identity
        also turns up between unrelated proteins); None without any residue.

    Examples
    --------
    >>> a = load_alignment("data/Pkinase_uniprot20k_hits.fasta")  # doctest: +SKIP
    >>> closest_sequence(a.names, a.sequences, Structure("data/1iep.pdb"))["chain"]  # doctest: +SKIP
    'A'
    """
    from Bio import Align
    from Bio.Align import substitution_matrices

    aligner = Align.PairwiseAligner()
    aligner.mode = "local"
    aligner.substitution_matrix = substitution_matrices.load("BLOSUM62")
    aligner.open_gap_score, aligner.extend_gap_score = -10.0, -0.5
    best = None
    for chain, start, stop in structure.chain_spans():
        target = structure.sequence[start:stop].replace("X", "A")
        for row, aligned in enumerate(sequences[:limit]):
            residues = "".join(c for c in aligned if c in AMINO_ACIDS)
            if residues:
                score = aligner.score(residues, target)
                if best is None or score > best[0]:
                    best = (score, row, (chain, start, stop), residues)
    if best is None:
        return None
    _, row, (chain, start, stop), residues = best
    target = structure.sequence[start:stop].replace("X", "A")
    pair = aligner.align(residues, target)[0]
    to_structure, same = {}, 0
    for (a0, a1), (b0, b1) in zip(*pair.aligned):
        for k in range(a1 - a0):
            to_structure[a0 + k] = start + b0 + k
            same += residues[a0 + k] == target[b0 + k]
    identity = same / max(1, len(to_structure))
    coverage = len(to_structure) / len(residues)
    columns, position = {}, 0
    for column, c in enumerate(sequences[row]):
        if c in AMINO_ACIDS:
            if position in to_structure:
                columns[column] = to_structure[position]
            position += 1
    match = dict(row=row, name=names[row], chain=chain, identity=identity,
                 coverage=coverage, columns=columns)
    return match if identity >= 0.30 and coverage >= 0.8 else ("weak", match)


def depth_counts(length: int) -> list[int]:
    """The numbers of ranked pairs looked at: L/10, L/5, L/2 and L (at least 1).

    Parameters
    ----------
    length : int
        L, the number of columns mapped to residues.

    Returns
    -------
    list of int

    Examples
    --------
    >>> depth_counts(242)
    [24, 48, 121, 242]
    """
    return [max(1, length // divisor) for _, divisor in DEPTHS]


def mapped_pairs(columns: Mapping[int, int], numbers: Sequence[int],
                 separation: int) -> tuple[np.ndarray, np.ndarray]:
    """Column pairs (i < j), both mapped to residues, whose residue numbers
    are at least `separation` apart.

    Residue numbers, not atom order, so an unmodelled stretch of the chain
    still counts as distance.

    Parameters
    ----------
    columns : mapping of int to int
        Alignment column -> residue index of the structure.
    numbers : sequence of int
        Each residue index's residue number.
    separation : int
        Least residue-number distance.

    Returns
    -------
    (i, j) : two int64 arrays of alignment columns

    Examples
    --------
    >>> mapped_pairs({0: 0, 1: 1, 2: 2}, [10, 11, 20], 5)
    (array([0, 1]), array([2, 2]))
    """
    mapped = np.array(sorted(columns), dtype=np.int64)
    number = np.asarray(numbers, dtype=np.int64)[[columns[c] for c in mapped]]
    a, b = np.triu_indices(len(mapped), k=1)
    far = np.abs(number[b] - number[a]) >= separation
    return mapped[a[far]], mapped[b[far]]


def pairs_in_contact(xyz: np.ndarray, columns: Mapping[int, int], i: np.ndarray,
                     j: np.ndarray, cutoff: float) -> np.ndarray:
    """Whether the residues that columns i[k] and j[k] map to lie within
    `cutoff` of each other (positions `xyz`, one row per residue index).

    Parameters
    ----------
    xyz : (R, 3) numpy.ndarray
        A position per residue index.
    columns : mapping of int to int
        Alignment column -> residue index; every column of `i` and `j` mapped.
    i, j : (P,) int arrays
        The pairs' alignment columns.
    cutoff : float
        Contact distance, in the unit of `xyz`.

    Returns
    -------
    (P,) numpy.ndarray of bool

    Examples
    --------
    >>> xyz = np.array([[0., 0, 0], [3, 0, 0], [9, 0, 0]])
    >>> pairs_in_contact(xyz, {0: 0, 1: 1, 2: 2}, np.array([0, 0]), np.array([1, 2]), 8.0)
    array([ True, False])
    """
    ri = np.array([columns[c] for c in i], dtype=np.int64)
    rj = np.array([columns[c] for c in j], dtype=np.int64)
    return np.linalg.norm(xyz[ri] - xyz[rj], axis=1) <= cutoff


def ranked_first(values: np.ndarray, count: int) -> np.ndarray:
    """Indices of the `count` highest finite values, best first, equal values
    in index order (the ranking of `precision_at`).

    Parameters
    ----------
    values : (P,) numpy.ndarray
    count : int

    Returns
    -------
    numpy.ndarray of int
        At most `count` indices.

    Examples
    --------
    >>> ranked_first(np.array([0.1, np.nan, 0.3, 0.3]), 2)
    array([2, 3])
    """
    finite = np.flatnonzero(np.isfinite(values))
    return finite[np.argsort(-values[finite], kind="stable")][:count]


def precision_at(pair_scores: np.ndarray, contact: np.ndarray, counts: Sequence[int]) -> np.ndarray:
    """Fraction of contacts among the k best-scoring pairs, for each k in
    `counts`.

    Pairs are ranked by descending score; equal scores keep the pairs'
    order; NaN and infinite scores are never ranked. When fewer than k
    pairs can be ranked, the fraction is over those there are (NaN when
    none is).

    Parameters
    ----------
    pair_scores : (P,) numpy.ndarray
        The pairs' scores.
    contact : (P,) bool array
        Which pairs are in contact.
    counts : sequence of int
        The depths k (`depth_counts`).

    Returns
    -------
    (len(counts),) numpy.ndarray of float64

    Examples
    --------
    >>> precision_at(np.array([0.9, 0.8, 0.1]), np.array([True, False, True]), [1, 2])
    array([1. , 0.5])
    """
    order = ranked_first(pair_scores, len(pair_scores))
    hits = np.cumsum(np.asarray(contact, dtype=np.int64)[order])
    out = np.full(len(counts), np.nan)
    for n, k in enumerate(counts):
        taken = min(int(k), len(order))
        if taken:
            out[n] = hits[taken - 1] / taken
    return out
