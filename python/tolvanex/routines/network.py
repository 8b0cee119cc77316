"""Contact network of points in space: contacts, Hessian, pseudo-inverse and
B-factor sums; one exact library call per function, or for the
pseudo-inverse several independent calls on row blocks that give the same
bits (below).

The pseudo-inverse accumulation split into independent library calls:

invHess gives element (i, j), i <= j, the terms
``(V1(i, k) * V2(j, k)) / lam[m]``, k the column of position m, added into
P(i, j) in place in ascending m, and adds the same term to P(j, i). An
element's sum depends only on row i of V1, row j of V2, the mode list, the
eigenvalues and the element's start value, so the work splits exactly:

* Rows. The rows are cut into blocks and a task makes calls of order u on
  a sorted union U of blocks (the rows U of V1 and V2, in ascending row
  order, so that the lower row of a pair stays the lower one and each term
  keeps its two operands in their places). Such a call computes every
  element (i, j) with both rows in U; the task keeps the block pairs it owns
  (one task per block pair) and drops the rest. P is symmetric to the bit
  (the same terms reach (i, j) and (j, i) in the same order), so an owned
  block's mirror is its transpose.
* Positions. A call of order u takes at most u positions (its mode list has
  u entries), so the used positions s .. n-1 are passed in ascending chunks
  of at most u: the chunk's L columns, in position order, are the first L
  columns of the u x u matrices V1', V2' (the task's rows are stacked once
  into u x (chunks * u) matrices whose column r serves used position r, so
  chunk q's V1' is their q-th u x u section); the call's mode list holds
  1 .. L in its last L positions and its skip count u - L covers the rest;
  its eigenvalues are the chunk's, by position. The task's P' starts
  zeroed, as one call's P does, and carries every element's running sum
  from chunk to chunk: each element receives exactly its terms in
  ascending m.
* Padding. u is rounded up to a multiple of four with zero rows at the end
  (after every real row), so that the library's vector path covers the whole
  call; the padding rows' elements are computed and dropped, and no real
  element's operations change.

The covers are those of tolvanex.parallel.planner, the plan chosen under
this routine's cost model (tolvanex.parallel.costs.InversionCost): a
projective plane of order p has p^2+p+1 blocks and as many tasks of p+1
blocks each; each block pair lies in exactly one task, each diagonal block
in p+1, so the work is (p+1)^2/(p^2+p+1) times that of one call (1.16 for
p = 5, 1.12 for 7, 1.08 for 11, 1.07 for 13, 1.05 for 19, 1.04 for 23).
The pairs of B blocks cost about twice one call and serve only small orders.
The tasks run in an executor (tolvanex.parallel.executors: threads here;
tolvanex.parallel.cluster: a Dask cluster).

getBfacs cannot be split this way (each node's sum is one chain over the
whole matrix).
"""

from __future__ import annotations

import math
from typing import NamedTuple

import numpy as np

from .._bindings import library as _library
from .._bindings.convert import (as_int, as_real, double_ptr, double_ref, int_matrix,
                                int_ptr, int_ref, real_matrix, square)
from .._words import plural
from ..parallel import costs, planner
from ..parallel.executors import Call, Executor, Piece, ThreadExecutor, plan_width, thread_count
from ..parallel.planner import Task

# The library's widest vector holds this many doubles; calls of an order that
# is a multiple of it run wholly on the vector path.
LANES = 4


class ContactNetwork(NamedTuple):
    """The five N x N matrices of a contact network (Fortran order).

    contacts: int32, 1 where two nodes lie within the cut-off, else 0.
    diff_x, diff_y, diff_z: coordinate of the lower-numbered node minus that
    of the higher-numbered one, in both triangles (so they are symmetric).
    sq_dist: squared distances. All diagonals are 0.
    """

    contacts: np.ndarray
    diff_x: np.ndarray
    diff_y: np.ndarray
    diff_z: np.ndarray
    sq_dist: np.ndarray


def contact_network(coords, cutoff: float) -> ContactNetwork:
    """Differences, squared distances and contacts of N nodes.

    Parameters
    ----------
    coords : (N, 3) array_like
        x, y, z coordinates.
    cutoff : float
        Contact radius (>= 0): nodes at a distance of at most `cutoff` are
        in contact (the squared distance is compared with cutoff * cutoff).

    Returns
    -------
    ContactNetwork
        The five N x N matrices.

    Raises
    ------
    ValueError
        coords is not N x 3 finite real numbers, or cutoff is negative or NaN.

    Examples
    --------
    >>> net = contact_network([[0.0, 0.0, 0.0], [3.0, 4.0, 0.0]], cutoff=5.0)
    >>> net.contacts.tolist(), net.sq_dist[0, 1]
    ([[0, 1], [1, 0]], 25.0)
    """
    xyz = real_matrix(coords, "coords")
    if xyz.shape[1] != 3:
        raise ValueError(f"coords: an (N, 3) array is expected, got shape {xyz.shape}")
    bad = np.flatnonzero(~np.isfinite(xyz).all(axis=1))
    if bad.size:  # a NaN distance is no contact and no spring: a silent hole
        raise ValueError(f"coords: node {int(bad[0])} has a non-finite coordinate "
                         f"({', '.join(repr(float(v)) for v in xyz[bad[0]])})")
    cutoff = as_real(cutoff, "cutoff")
    if math.isnan(cutoff) or cutoff < 0:
        raise ValueError(f"cutoff: a non-negative distance is expected, got {cutoff}")
    n = as_int(xyz.shape[0], "coords rows", 0, 2**31 - 1)
    x, y, z = (np.ascontiguousarray(xyz[:, k]) for k in range(3))
    contacts = np.zeros((n, n), dtype=np.int32, order="F")
    dx, dy, dz, sq = (np.zeros((n, n), dtype=np.float64, order="F") for _ in range(4))
    _library.load().routine("contactDist")(
        int_ptr(contacts), double_ptr(dx), double_ptr(dy), double_ptr(dz), double_ptr(sq),
        int_ref(n), double_ref(cutoff * cutoff), double_ptr(x), double_ptr(y), double_ptr(z))
    return ContactNetwork(contacts, dx, dy, dz, sq)


def hessian(network, springs=1.0) -> np.ndarray:
    """The 3N x 3N spring-network Hessian of a contact network.

    Parameters
    ----------
    network : ContactNetwork
        Or the five matrices in its order.
    springs : float or (N, N) array_like, default 1.0
        One spring constant for every contact, or an N x N matrix of them
        (element (r, c) for the contact of r with c).

    Returns
    -------
    (3N, 3N) float64 array, Fortran order
        Node p owns rows and columns 3p, 3p+1, 3p+2 (x, y, z).

    Raises
    ------
    ValueError
        A matrix of the wrong shape or type, named.

    Examples
    --------
    >>> net = contact_network([[0.0, 0.0, 0.0], [1.0, 0.0, 0.0]], cutoff=2.0)
    >>> hessian(net)[0, :6].tolist()
    [1.0, 0.0, 0.0, -1.0, 0.0, 0.0]
    """
    if len(network) != 5:
        raise ValueError("network: a ContactNetwork (five N x N matrices) is expected")
    contacts = int_matrix(network[0], "network.contacts")
    n = square(contacts, "network.contacts")
    if 3 * n > 2**31 - 1:
        raise ValueError(f"network: {n} nodes exceed the 32-bit order of the Hessian")
    fields = ("diff_x", "diff_y", "diff_z", "sq_dist")
    dx, dy, dz, sq = (real_matrix(m, "network." + f) for m, f in zip(network[1:], fields))
    for m, f in zip((dx, dy, dz, sq), fields):
        square(m, "network." + f, n)
    if np.ndim(springs) == 0:
        g = np.full((n, n), as_real(springs, "springs"), dtype=np.float64, order="F")
    else:
        g = real_matrix(springs, "springs")
        square(g, "springs", n)
    hess = np.zeros((3 * n, 3 * n), dtype=np.float64, order="F")
    _library.load().routine("buildHess")(
        int_ref(n), int_ptr(contacts), double_ptr(hess), double_ptr(g),
        double_ptr(dx), double_ptr(dy), double_ptr(dz), double_ptr(sq))
    return hess


def _padded(rows: int) -> int:
    return -(-rows // LANES) * LANES


def _row_slab(source: np.ndarray, columns: np.ndarray, start: int, stop: int) -> np.ndarray:
    """Rows start..stop-1 of `source` with its columns `columns` in position
    order: (stop - start) x c, Fortran order, so that a task's stacking
    reads contiguous memory."""
    return source.T[columns, start:stop].T  # rows of source.T are the columns of source


def _as_is(values: np.ndarray) -> np.ndarray:
    return values


class _Scratch:
    """A worker's buffers, reused from task to task."""

    def __init__(self) -> None:
        self._buffers: dict[str, np.ndarray] = {}

    def matrix(self, name: str, rows: int, cols: int) -> np.ndarray:
        buffer = self._buffers.get(name)
        if buffer is None or buffer.size < rows * cols:
            buffer = self._buffers[name] = np.empty(rows * cols, dtype=np.float64)
        return buffer[:rows * cols].reshape((rows, cols), order="F")


def _stack_rows(slabs, into: np.ndarray) -> None:
    """The slabs one below the other into the leading rows and columns of
    `into`; the padding rows and the columns past the slabs' are zeroed."""
    at, width = 0, slabs[0].shape[1]
    for slab in slabs:
        into[at:at + slab.shape[0], :width] = slab
        at += slab.shape[0]
    into[at:, :] = 0.0
    into[:at, width:] = 0.0


def _union_sums(routine, left_slabs, right_slabs, lam: np.ndarray,
               scratch: _Scratch) -> np.ndarray:
    """P' of one task: the calls of order u on the stacked rows of its
    slabs, the used positions in ascending chunks of at most u.

    left_slabs, right_slabs: the task's rows of V1 and V2, block by block
    in ascending row order, each rows x c with column r for used position r
    (the same list object when V1 is V2). lam: the used positions'
    eigenvalues. Returns P' (u x u, Fortran order, u = rows padded to a
    multiple of LANES), started from zero.

    The rows are stacked once into u x (chunks * u) matrices, so that chunk
    q's V1' and V2' are their columns q*u .. q*u+u-1 (contiguous, as the
    library reads an order-u matrix) and each chunk is one call.
    """
    rows = sum(slab.shape[0] for slab in left_slabs)
    positions = lam.shape[0]
    u = _padded(rows)
    chunks = -(-positions // u)
    left = scratch.matrix("left", u, chunks * u)
    _stack_rows(left_slabs, left)
    right = left
    if right_slabs is not left_slabs:
        right = scratch.matrix("right", u, chunks * u)
        _stack_rows(right_slabs, right)
    sums = np.zeros((u, u), dtype=np.float64, order="F")
    full_modes = np.arange(1, u + 1, dtype=np.int32)
    values = np.zeros(chunks * u, dtype=np.float64)
    values[:positions] = lam
    for chunk in range(chunks):
        start = chunk * u
        count = min(u, positions - start)
        modes, chunk_values = full_modes, values[start:start + u]
        if count < u:  # the last chunk: its positions at the end of the call's lists
            modes = np.ones(u, dtype=np.int32)  # positions below the skip count are not read
            modes[u - count:] = full_modes[:count]
            chunk_values = np.zeros(u, dtype=np.float64)
            chunk_values[u - count:] = lam[start:]
        block = slice(start, start + u)
        routine(int_ref(u), double_ptr(sums), double_ptr(left[:, block]), int_ptr(modes),
                double_ptr(chunk_values), int_ref(u - count), double_ptr(right[:, block]))
    return sums


def _owned_blocks(task: Task, sums: np.ndarray):
    """(row range, column range, block of P') of each block pair the task
    owns, upper order only (x <= y)."""
    starts = task.offsets
    for x, y in task.owned:
        (ax, bx), (ay, by) = task.blocks[x], task.blocks[y]
        ox, oy = starts[x], starts[y]
        yield (ax, bx), (ay, by), sums[ox:ox + bx - ax, oy:oy + by - ay]


def _place(out: np.ndarray, rows, cols, block: np.ndarray) -> None:
    """An owned upper block and its mirror into `out`. P is symmetric to the
    bit (invHess adds each term to (i, j) and to (j, i) alike, in the same
    order, from the same zero), so the mirror block is the transpose."""
    (ax, bx), (ay, by) = rows, cols
    out[ax:bx, ay:by] = block
    if (ax, bx) != (ay, by):
        out[ay:by, ax:bx] = block.T


def _inverse_task(scratch, task: Task, count: int, lam: np.ndarray, *slabs: np.ndarray) -> list:
    """One task of a split pseudo-inverse, wherever it runs (a thread here,
    a cluster's worker). slabs: the task's row blocks of V1, then (when
    there are 2 * count of them) its blocks of V2; lam: the used positions'
    eigenvalues. Returns (row range, column range, block) of each block
    pair the task owns, upper order only."""
    buffers = getattr(scratch, "buffers", None)
    if buffers is None:
        buffers = scratch.buffers = _Scratch()
    left = list(slabs[:count])
    right = left if len(slabs) == count else list(slabs[count:])
    sums = _union_sums(_library.load().routine("invHess"), left, right, lam, buffers)
    return list(_owned_blocks(task, sums))


def _split_sums(executor: Executor, tasks: list[Task], v1: np.ndarray, v2: np.ndarray,
                columns: np.ndarray, lam: np.ndarray, cost) -> np.ndarray:
    """The n x n result of one call on all rows, from `tasks` run by
    `executor`. columns: the 0-based eigenvector column of each used
    position, in position order; lam: their eigenvalues."""
    n = v1.shape[0]
    pieces: dict[tuple, Piece] = {("lam",): Piece(_as_is, (lam,))}
    sources = (("left", v1),) if v2 is v1 else (("left", v1), ("right", v2))
    calls = []
    for task, task_cost in zip(tasks, cost.costs([t.width for t in tasks])):
        names = [("lam",)]
        for side, source in sources:
            for start, stop in task.blocks:
                name = (side, start, stop)
                if name not in pieces:
                    pieces[name] = Piece(_row_slab, (source, columns, start, stop))
                names.append(name)
        calls.append(Call(_inverse_task, (task, len(task.blocks)), tuple(names), cost=task_cost))
    out = np.empty((n, n), dtype=np.float64, order="F")

    def put(i: int, blocks: list) -> None:
        for rows, cols, block in blocks:
            _place(out, rows, cols, block)

    executor.run(pieces, calls, put, stop_on_error=True, name="rows")
    return out


def _executor(jobs, client) -> Executor:
    """The executor for jobs and client, by the rule of tolvanex.parallel."""
    if client is None:
        return ThreadExecutor(thread_count(jobs))
    from ..parallel.cluster import DaskExecutor  # Dask is imported only here
    return DaskExecutor(client, jobs)


def pseudo_inverse(vectors, eigenvalues, modes=None, skip: int = 6, right=None,
                   jobs: int = 1, client=None) -> np.ndarray:
    """Sum over positions m = skip .. n-1 of v w^T / eigenvalues[m], where v
    is column modes[m] of `vectors` and w the same column of `right`.

    Parameters
    ----------
    vectors : (n, n) array_like
        Eigenvectors as columns (numpy.linalg.eigh's order); they supply the
        factor of the result's row index.
    eigenvalues : (n,) array_like
        Position m goes with modes[m].
    modes : (n,) array_like of int, optional
        0-based column numbers (default 0 .. n-1, the eigh order); only
        positions skip .. n-1 are read.
    skip : int
        Leading positions left out, the zero modes (6 for a 3D Hessian);
        0 .. n (n: the empty sum, zeros).
    right : (n, n) array_like, optional
        The eigenvectors of the column index (default `vectors`). Element
        (j, i), i < j, receives the terms of (i, j), so the result is
        symmetric in any case.
    jobs : int
        How many calls run at once (the rule of tolvanex.parallel): threads
        of this process, -1 for every available core; with a client the
        number of calls the plan is made for, all of the cluster's threads
        when jobs is 1 or -1. With more than one, the rows are cut into
        blocks and the terms summed through independent library calls on
        unions of blocks (see this module's text; the covers compute 4-16%
        more terms than one call at orders of a few thousand, up to 30% at
        small orders), bit-identical to one call.
    client : distributed.Client, optional
        Runs the same calls on a Dask cluster instead (tolvanex.parallel.cluster,
        which also says how the workers get this package): each task
        receives only the rows of `vectors` and `right` it reads;
        bit-identical to one call. A lost worker costs time only.

    Returns
    -------
    (n, n) float64 array, Fortran order
        With eigh's output of a Hessian this is its pseudo-inverse.

    Raises
    ------
    ValueError
        A matrix of the wrong shape, a column number outside [0, n), a
        negative skip, or jobs 0, below -1 or not an integer.

    Examples
    --------
    >>> values, vectors = np.linalg.eigh([[2.0, -1.0], [-1.0, 2.0]])
    >>> pseudo_inverse(vectors, values, skip=0).round(6).tolist()
    [[0.666667, 0.333333], [0.333333, 0.666667]]
    """
    v1 = real_matrix(vectors, "vectors")
    n = square(v1, "vectors")
    v2 = v1 if right is None else real_matrix(right, "right")
    square(v2, "right", n)
    lam = real_matrix(eigenvalues, "eigenvalues", ndim=1)
    if lam.shape[0] != n:
        raise ValueError(f"eigenvalues: {plural(n, 'value')} expected, got {lam.shape[0]}")
    if client is None:
        thread_count(jobs)  # checks jobs before the work starts
    else:
        plan_width(jobs, 1)
    # At most every one of the n positions (the empty sum, zeros); more
    # is a count of some other matrix's modes.
    skip = as_int(skip, "skip", 0, n)
    if modes is None:
        mode_list = np.arange(1, n + 1, dtype=np.int32)
    else:
        chosen = int_matrix(modes, "modes", ndim=1)
        if chosen.shape[0] != n:
            raise ValueError(f"modes: {plural(n, 'column number')} expected, got "
                             f"{chosen.shape[0]}")
        used = chosen[skip:]
        if used.size and (used.min() < 0 or used.max() >= n):
            raise ValueError(f"modes: column numbers must lie in [0, {n})")
        mode_list = (chosen + 1).astype(np.int32)  # the library counts modes from 1
    routine = _library.load().routine("invHess")
    if skip < n and (client is not None or jobs != 1):
        executor = _executor(jobs, client)
        cost = costs.InversionCost(n - skip)
        _, tasks = planner.plan(n, executor.workers, cost)
        if len(tasks) > 1 or executor.remote:
            columns = mode_list[skip:].astype(np.intp) - 1
            return _split_sums(executor, tasks, v1, v2, columns,
                               np.ascontiguousarray(lam[skip:]), cost)
    pinv = np.zeros((n, n), dtype=np.float64, order="F")
    routine(int_ref(n), double_ptr(pinv), double_ptr(v1), int_ptr(mode_list), double_ptr(lam),
            int_ref(min(skip, 2**31 - 1)), double_ptr(v2))
    return pinv


def bfactor_sums(matrix) -> np.ndarray:
    """Per-node B-factor sums of an N x N matrix C: for node i, the sum over
    j, k other than i of C(j, k) minus (2N-2) times the sum of C(i, j), j != i.

    Parameters
    ----------
    matrix : (N, N) array_like
        C, real.

    Returns
    -------
    (N,) float64 array

    Raises
    ------
    ValueError
        matrix is not square and real.

    Examples
    --------
    >>> bfactor_sums([[1.0, 100.0], [10.0, 1000.0]]).tolist()
    [800.0, -19.0]
    """
    c = real_matrix(matrix, "matrix")
    n = square(c, "matrix")
    sums = np.zeros(n, dtype=np.float64)
    _library.load().routine("getBfacs")(int_ref(n), double_ptr(c), double_ptr(sums))
    return sums
