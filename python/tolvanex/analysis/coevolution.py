"""Coevolution analysis on score matrices: corrections, ranking, sequence
filters, mapping alignment columns to residues and contact precision.

Values in, values out: nothing here prints, plots or reads files.
"""

from __future__ import annotations

from typing import Mapping, Sequence

import numpy as np

from ..io.alignments import AMINO_ACIDS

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
        Least distance j - i between the columns of a pair.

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
    i, j = np.triu_indices(scores.shape[0], k=separation)
    values = scores[i, j]
    finite = np.isfinite(values)
    i, j, values = i[finite], j[finite], values[finite]
    best = np.argsort(-values, kind="stable")[:count]
    return [(int(i[k]), int(j[k]), float(values[k])) for k in best]


def average_product_correction(scores: np.ndarray) -> np.ndarray:
    """Average-product correction of a symmetric score matrix.

    APC(i, j) = S(i, j) - mean_i * mean_j / mean, where mean_i is column
    i's mean over its off-diagonal entries and mean the mean of all
    off-diagonal entries: it removes the part of a pair's score that its
    columns' overall variability explains (high-entropy or gappy columns).

    Parameters
    ----------
    scores : (ncol, ncol) numpy.ndarray
        A symmetric score matrix (its diagonal is ignored).

    Returns
    -------
    numpy.ndarray
        The corrected matrix, NaN on the diagonal.

    Examples
    --------
    >>> s = np.array([[0., 2., 1.], [2., 0., 1.], [1., 1., 0.]])
    >>> float(average_product_correction(s)[0, 1])
    0.3125
    """
    n = scores.shape[0]
    off = scores.copy()
    np.fill_diagonal(off, 0.0)
    column_mean = off.sum(0) / (n - 1)
    overall = off.sum() / (n * (n - 1))
    corrected = scores - np.outer(column_mean, column_mean) / overall
    np.fill_diagonal(corrected, np.nan)
    return corrected


def identity_filter(codes: np.ndarray, threshold: float, residues: int = 20) -> np.ndarray:
    """Which sequences to keep so that no two kept ones are more than
    `threshold` identical.

    Each sequence, in alignment order, is dropped when it is that similar
    to one already kept. Identity is the fraction of identical residues
    over the columns where both sequences have a residue (codes below
    `residues`); a pair without any such column counts as 0.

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
    codes = np.asarray(codes)
    n, length = codes.shape
    residue = np.ascontiguousarray(codes < residues)
    # Gaps and unknowns get a different code in each operand, so they never match.
    left = np.ascontiguousarray(np.where(residue, codes, -1).astype(np.int16))
    right = np.ascontiguousarray(np.where(residue, codes, -2).astype(np.int16))
    same = np.empty((n, n), dtype=np.int64)  # identical residues of every pair
    both = np.empty((n, n), dtype=np.int64)  # columns where both have a residue
    step = max(1, (1 << 25) // max(1, n * length))  # rows per block: ~32 MB of booleans
    for start in range(0, n, step):
        block = slice(start, start + step)
        same[block] = (left[block, None, :] == right[None, :, :]).sum(axis=2)
        both[block] = (residue[block, None, :] & residue[None, :, :]).sum(axis=2)
    identity = np.divide(same, both, out=np.zeros((n, n)), where=both > 0)
    kept = np.zeros(n, dtype=bool)
    for k in range(n):  # greedy in alignment order: needs the kept set so far
        kept[k] = not bool((identity[k, kept] > threshold).any())
    return kept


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
