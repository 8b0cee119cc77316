"""The pseudo-inverse of a large structure in threads, bit-identical to one call.

invHess adds each position's term into P(i, j) in ascending position m, and a
term depends only on rows i and j of the eigenvectors, so the work splits as
the column-coupling work does (tolvanex.blocking): for a union U of row
blocks, in ascending row order, one call of order |U| on the rows U of the
eigenvectors gives, for every pair of rows in U, the terms of one full call
in the same order. A call of order |U| takes at most |U| positions, so the
used positions go through it in ascending chunks of at most |U|: each chunk's
eigenvector columns are the call's first columns, its positions the last of
the call's mode list, and the skip count covers the rest; P' (P on U x U,
starting at zero like the full call's P) carries the running sums from chunk
to chunk. Each block pair is then copied out of the one union that owns it.

The work is the cover's (about (p+1)^2/(p^2+p+1) of one call for a plane of
order p) plus one copy of |U| x |U| eigenvector entries per chunk and union.
"""

from __future__ import annotations

import ctypes
from concurrent.futures import as_completed

import numpy as np

from . import _library, blocking
from ._convert import as_int, double_ptr, int_matrix, int_ptr, int_ref, real_matrix, square
from .blocking import Task


# A union's rows are gathered once per union (u x n entries) beside the
# calls' u(u+1)/2 x n terms: per row about what 30 pairs of rows cost,
# measured at n = 3000 (finer covers lose more to the gathers than they
# win in balance).
_ROW_COST = 30.0


def _arguments(vectors, eigenvalues, modes, skip, right):
    """The checks and conversions of tolvanex.pseudo_inverse: (V1, V2,
    1-based mode list, eigenvalues, skip)."""
    v1 = real_matrix(vectors, "vectors")
    n = square(v1, "vectors")
    v2 = v1 if right is None else real_matrix(right, "right")
    square(v2, "right", n)
    lam = real_matrix(eigenvalues, "eigenvalues", ndim=1)
    if lam.shape[0] != n:
        raise ValueError(f"eigenvalues: {n} values expected, got {lam.shape[0]}")
    skip = as_int(skip, "skip", 0)
    if modes is None:
        mode_list = np.arange(1, n + 1, dtype=np.int32)
    else:
        chosen = int_matrix(modes, "modes", ndim=1)
        if chosen.shape[0] != n:
            raise ValueError(f"modes: {n} column numbers expected, got {chosen.shape[0]}")
        used = chosen[skip:]
        if used.size and (used.min() < 0 or used.max() >= n):
            raise ValueError(f"modes: column numbers must lie in [0, {n})")
        mode_list = (chosen + 1).astype(np.int32)  # the library counts modes from 1
    return v1, v2, mode_list, lam, skip


def _block_rows(matrix: np.ndarray, task: Task) -> np.ndarray:
    """The task's blocks of rows of `matrix`, stacked, Fortran-ordered: one
    copy per block, whose rows are runs of adjacent doubles in every column
    (a fancy index of scattered rows and columns costs several times more)."""
    sub = np.empty((task.width, matrix.shape[1]), dtype=np.float64, order="F")
    at = 0
    for start, stop in task.blocks:
        sub[at:at + stop - start, :] = matrix[start:stop, :]
        at += stop - start
    return sub


def _offset(array: np.ndarray, elements: int, kind):
    """A ctypes pointer `elements` entries into `array`."""
    return ctypes.cast(array.ctypes.data + elements * array.itemsize, ctypes.POINTER(kind))


def _union_sums(w1: np.ndarray, w2: np.ndarray, lam_used: np.ndarray, routine) -> np.ndarray:
    """P' of one union from its rows of the used eigenvector columns: w1 and
    w2 are u x (used positions) Fortran matrices. The call for a chunk of
    L <= u positions starting at c reads w1 and w2 from column c on (its
    mode list names columns 1 .. L at its last L positions, the skip count
    u - L covers the others), so the chunks need no copies of their own and
    the calls read only entries of w1, w2, the padded eigenvalues and the
    mode lists."""
    u, used = w1.shape
    partial = np.zeros((u, u), dtype=np.float64, order="F")
    lam = np.concatenate([np.ones(u), lam_used])  # u entries before: never read
    whole = np.arange(1, u + 1, dtype=np.int32)
    for c in range(0, used, u):
        length = min(u, used - c)
        modes = whole if length == u else np.concatenate(
            [np.ones(u - length, dtype=np.int32), whole[:length]])
        routine(int_ref(u), double_ptr(partial), _offset(w1, c * u, ctypes.c_double),
                int_ptr(modes), _offset(lam, u + c - (u - length), ctypes.c_double),
                int_ref(u - length), _offset(w2, c * u, ctypes.c_double))
    return partial


def _run_union(task: Task, v1, v2, columns_used, lam_used, out, routine) -> None:
    """One union's calls and the copy of its owned pairs; its rows of the
    used eigenvector columns are gathered once."""
    rows, owned = task.layout
    w1 = _block_rows(v1, task)[:, columns_used]
    w2 = w1 if v2 is v1 else _block_rows(v2, task)[:, columns_used]
    partial = _union_sums(w1, w2, lam_used, routine)
    target = rows[:, None] + rows[None, :] * out.shape[0]
    out.reshape(-1, order="F")[target[owned]] = partial[owned]


def pseudo_inverse(vectors, eigenvalues, modes=None, skip: int = 6, right=None,
                   jobs: int = 1, client=None) -> np.ndarray:
    """tolvanex.pseudo_inverse in `jobs` threads (-1: every core), or on the
    workers of a dask.distributed `client` (planned for its threads, or for
    `jobs` workers when jobs > 1), to the same bits; the other arguments are
    those of tolvanex.pseudo_inverse."""
    from .coupling import _cluster_workers, _pool, _workers

    v1, v2, mode_list, lam, skip = _arguments(vectors, eigenvalues, modes, skip, right)
    n = v1.shape[0]
    workers = _workers(jobs)
    routine = _library.load().routine("invHess")
    if client is not None and n >= 2 and skip < n:
        from . import cluster
        planned = _cluster_workers(jobs) or cluster.cluster_threads(client)
        _, tasks = blocking.plan(n, min(planned, n), column_cost=_ROW_COST)
        columns_used = (mode_list[skip:] - 1).astype(np.intp)
        return cluster.pseudo_inverse_jobs(client, v1, v2, columns_used,
                                           np.ascontiguousarray(lam[skip:]), tasks)
    if workers <= 1 or n < 2 or skip >= n:
        pinv = np.zeros((n, n), dtype=np.float64, order="F")
        routine(int_ref(n), double_ptr(pinv), double_ptr(v1), int_ptr(mode_list),
                double_ptr(lam), int_ref(min(skip, 2**31 - 1)), double_ptr(v2))
        return pinv
    columns_used = (mode_list[skip:] - 1).astype(np.intp)
    lam_used = np.ascontiguousarray(lam[skip:])
    _, tasks = blocking.plan(n, min(workers, n), column_cost=_ROW_COST)
    out = np.empty((n, n), dtype=np.float64, order="F")
    ordered = sorted(tasks, key=lambda t: t.width, reverse=True)
    futures = [_pool(workers).submit(_run_union, t, v1, v2, columns_used, lam_used, out, routine)
               for t in ordered]
    try:
        for future in as_completed(futures):
            future.result()
    except BaseException:
        for future in futures:
            future.cancel()
        raise
    return out
