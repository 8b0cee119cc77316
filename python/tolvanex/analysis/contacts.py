"""Contact evaluation of ranked pairs: ranking, residue numbering, mapping
alignment columns to a structure's residues, distances and precision at
L/k.

Values in, values out; the ranking, distances and precision are
libTolvanexModels' (tvm_coev_*), so that every host ranks alike.
"""

from __future__ import annotations

from typing import Mapping, Sequence

import numpy as np

from .._bindings import coevolution as _coev
from ..io.alignments import AMINO_ACIDS

DEPTHS = (("L/10", 10), ("L/5", 5), ("L/2", 2), ("L", 1))  # ranked pairs: L // divisor


def _square(scores) -> np.ndarray:
    scores = np.asarray(scores, dtype=np.float64)
    if scores.ndim != 2 or scores.shape[0] != scores.shape[1]:
        raise ValueError(f"scores: a square matrix is expected, got shape {scores.shape}")
    return scores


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
    scores = _square(scores)
    best = _coev.rank_pairs(scores, int(separation), None)[:int(count)]
    return [(int(i), int(j), float(scores[i, j])) for i, j in best.tolist()]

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
    scores = _square(scores)
    if numbers is not None:
        numbers = np.asarray(numbers)
        if numbers.shape != (scores.shape[0],):
            raise ValueError(f"numbers: {scores.shape[0]} values expected, got shape "
                             f"{numbers.shape}")
    return _coev.rank_pairs(scores, max(0, int(separation)), numbers)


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
    ri = np.array([columns.get(int(c), -1) for c in np.asarray(i)], dtype=np.int64)
    rj = np.array([columns.get(int(c), -1) for c in np.asarray(j)], dtype=np.int64)
    return _coev.pair_distances(xyz, ri, rj)[0]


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
    return _coev.depth_counts(int(length))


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
    return _coev.mapped_pairs(mapped, number, int(separation))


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
    return _coev.pair_distances(xyz, ri, rj, float(cutoff))[1]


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
    return _coev.rank(values, count)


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
    return _coev.precision(pair_scores, contact, counts)
