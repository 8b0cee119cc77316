"""Coupling-matrix assembly: pair terms, the coupling matrix and the block
interaction matrix."""

from __future__ import annotations

import numpy as np

from .._bindings import library as _library
from .._bindings.convert import (as_int, as_real, double_ptr, double_ref, int_matrix,
                                int_ptr, int_ref, output_matrix, real_matrix, square)


def _values_and_factors(values, factors):
    a = real_matrix(values, "values")
    n = square(a, "values")
    b = real_matrix(factors, "factors")
    square(b, "factors", n)
    return a, b, n


def pair_term(values, factors, row: int, col: int, weight: float = 1.0, flag: int = 0) -> float:
    """The pair term of element (row, col) of two n x n matrices.

    For col == row + 1: values[row, col] * weight when flag == 1, else 0;
    for row == col + 1: 0; otherwise (values[row, col] * factors[row, col])
    * 0.5.

    Parameters
    ----------
    values, factors : (n, n) array_like of float
        The value and factor matrices.
    row, col : int
        The element, 0-based.
    weight : float, default 1.0
        The weight of a superdiagonal term.
    flag : int, default 0
        1 turns the superdiagonal term on; any other value off.

    Returns
    -------
    float

    Examples
    --------
    >>> v, f = np.array([[1.0, 2.0], [3.0, 4.0]]), np.ones((2, 2))
    >>> pair_term(v, f, 0, 1, weight=2.0, flag=1), pair_term(v, f, 0, 0)
    (4.0, 0.5)
    """
    a, b, n = _values_and_factors(values, factors)
    row = as_int(row, "row", 0, n - 1)
    col = as_int(col, "col", 0, n - 1)
    flag = as_int(flag, "flag", -2**31, 2**31 - 1)
    if row + col * n > 2**31 - 1:  # MIJ takes its flat index as a 32-bit int
        raise ValueError(f"row, col: flat index {row + col * n} exceeds the 32-bit range")
    return _library.load().routine("MIJ")(row, col, row + col * n, as_real(weight, "weight"),
                                          double_ptr(a), double_ptr(b), flag)


def coupling_matrix(pairs, values, factors, flags=None, weight: float = 1.0,
                    scale: float = 1.0, out=None) -> np.ndarray:
    """Assigns the listed entries of an n x n coupling matrix and their mirrors.

    For a listed pair (a, b) with a != b the entry is
    scale * (-P(a, b) - P(b, a)); for a == b it is scale * the sum over j of
    (P(a, j) + P(j, a)), starting from -10/scale for a == 0. P is
    `pair_term` with flags[x, y] (only the superdiagonal of flags matters).

    Parameters
    ----------
    pairs : (P, 2) array_like of int
        The 0-based (a, b) to assign.
    values, factors : (n, n) array_like of float
        The value and factor matrices of `pair_term`.
    flags : (n, n) array_like of int, optional
        The flags of `pair_term` (default all 0).
    weight, scale : float, default 1.0
        The superdiagonal weight and the factor of every entry.
    out : (n, n) Fortran-ordered float64 numpy.ndarray, optional
        The matrix to assign into; entries not listed keep its content.
        Default: a zero matrix.

    Returns
    -------
    numpy.ndarray
        `out` (or the new matrix).

    Examples
    --------
    >>> v, f = np.array([[1.0, 2.0], [3.0, 4.0]]), np.ones((2, 2))
    >>> coupling_matrix([(0, 1), (1, 1)], v, f).tolist()
    [[0.0, -0.0], [-0.0, 4.0]]
    """
    a, b, n = _values_and_factors(values, factors)
    if flags is None:
        f = np.zeros((n, n), dtype=np.int32, order="F")
    else:
        f = int_matrix(flags, "flags")
        square(f, "flags", n)
    listed = np.asarray(pairs)
    if listed.size == 0:
        listed = np.zeros((0, 2), dtype=np.int32)
    listed = int_matrix(listed, "pairs")
    if listed.shape[1] != 2:
        raise ValueError(f"pairs: a (P, 2) array of index pairs is expected, got {listed.shape}")
    if listed.size and (listed.min() < 0 or listed.max() >= n):
        raise ValueError(f"pairs: indices must lie in [0, {n})")
    first = np.ascontiguousarray(listed[:, 0])
    second = np.ascontiguousarray(listed[:, 1])
    m = output_matrix(out, (n, n))
    _library.load().routine("initM")(
        int_ptr(first), int_ptr(second), int_ref(n), int_ref(listed.shape[0]), int_ptr(f),
        double_ptr(a), double_ptr(b), double_ref(as_real(weight, "weight")),
        double_ref(as_real(scale, "scale")), double_ptr(m))
    return m


def interaction_matrix(table_index, within, between, block_lengths, out=None) -> np.ndarray:
    """The N x N interaction matrix of blocks of consecutive positions.

    Entry (r, c) of a block's column c is within[ti[r], ti[c]] when r lies
    in c's block, else between[ti[r], ti[c]].

    Parameters
    ----------
    table_index : (N,) array_like of int
        Each position's 0-based row and column of the tables (ti).
    within, between : array_like of float
        The tables, R rows each.
    block_lengths : array_like of int
        The blocks' lengths, from position 0 on; a block of length <= 0
        writes nothing and moves the next start by its length.
    out : (N, N) Fortran-ordered float64 numpy.ndarray, optional
        The matrix to assign into (columns no block covers keep its
        content); default a zero matrix.

    Returns
    -------
    numpy.ndarray
        `out` (or the new matrix).

    Examples
    --------
    >>> within = np.array([[1.0, 2.0], [3.0, 4.0]])
    >>> between = np.array([[10.0, 20.0], [30.0, 40.0]])
    >>> interaction_matrix([0, 1, 1], within, between, [1, 2]).tolist()
    [[1.0, 20.0, 20.0], [30.0, 4.0, 4.0], [30.0, 4.0, 4.0]]
    """
    ti = int_matrix(table_index, "table_index", ndim=1)
    n = as_int(ti.shape[0], "table_index length", 0, 2**31 - 1)
    w = real_matrix(within, "within")
    x = real_matrix(between, "between")
    rows = w.shape[0]
    if x.shape[0] != rows:
        raise ValueError(f"between: {rows} rows expected (as within), got {x.shape[0]}")
    if n and (ti.min() < 0 or ti.max() >= rows):
        raise ValueError(f"table_index: entries must lie in [0, {rows})")
    if n and (ti.max() >= w.shape[1] or ti.max() >= x.shape[1]):
        raise ValueError(f"within, between: at least {ti.max() + 1} columns expected")
    lengths = int_matrix(np.asarray(block_lengths).reshape(-1) if np.size(block_lengths)
                         else np.zeros(0, dtype=np.int32), "block_lengths", ndim=1)
    start = 0
    for t, length in enumerate(lengths.tolist()):
        end = start + length
        if start < end and (start < 0 or end > n):
            raise ValueError(f"block_lengths: block {t} covers positions {start}..{end - 1}, "
                             f"outside 0..{n - 1}")
        start = end
    m = output_matrix(out, (n, n))
    _library.load().routine("buildInteract")(
        int_ptr(ti), int_ref(n), double_ptr(w), double_ptr(x), int_ref(rows),
        int_ptr(lengths), int_ref(lengths.shape[0]), double_ptr(m))
    return m
