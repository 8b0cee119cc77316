"""Corrections and normalisations of coevolution score matrices (APC, ASC;
joint, min and max entropy), column entropies and the names tables give
the variants.

Values in, values out; the numbers are libTolvanexModels' (tvm_coev_*), so
that every host gives the same bits.
"""

from __future__ import annotations

import numpy as np

from .._bindings import coevolution as _coev
from ..routines.coupling import mutual_information


def _square(scores) -> np.ndarray:
    scores = np.asarray(scores, dtype=np.float64)
    if scores.ndim != 2 or scores.shape[0] != scores.shape[1] or scores.shape[0] < 2:
        raise ValueError(f"scores: a square matrix of order 2 or more is expected, got shape "
                         f"{scores.shape}")
    return scores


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
    return _coev.correct(_square(scores), _coev.APC)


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
    return _coev.correct(_square(scores), _coev.ASC)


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
    if how not in NORMALISATIONS:
        raise ValueError(f"how: one of {', '.join(NORMALISATIONS)} is expected, got {how!r}")
    return _coev.normalise(scores, how, None if entropy is None else h)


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
