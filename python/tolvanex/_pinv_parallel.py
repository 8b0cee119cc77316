"""The pseudo-inverse accumulation split into independent library calls.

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

The covers are those of the column-coupling work (tolvanex.blocking): a
projective plane of order p has p^2+p+1 blocks and as many tasks of p+1
blocks each; each block pair lies in exactly one task, each diagonal block
in p+1, so the work is (p+1)^2/(p^2+p+1) times that of one call (1.16 for
p = 5, 1.12 for 7, 1.08 for 11, 1.07 for 13, 1.05 for 19, 1.04 for 23).
The pairs of B blocks cost about twice one call and serve only small orders.
`plan` picks the cover with the shortest estimated run time on the given
number of workers, largest task first onto the least loaded worker.

getBfacs cannot be split this way (each node's sum is one chain over the
whole matrix).
"""

from __future__ import annotations

import functools
import math
import threading

import numpy as np

from ._convert import double_ptr, int_ptr, int_ref
from .blocking import (Task, makespan, settle, pairs_cover, plane_cover, plane_lines,
                       thread_pool)

# The library's widest vector holds this many doubles; calls of an order that
# is a multiple of it run wholly on the vector path.
LANES = 4

# The cost model of one task of order u (padded) over c used positions, in
# units of one term (a multiply and a division, about 0.4 ns on one core
# here): the u(u+1)/2 c terms, the stacking of the task's row blocks of V1
# and V2 (u c elements each), a fixed part per call (ctypes and the
# kernel's set-up, the GIL taken back after it) and per task (buffers, the
# copy-out of its owned blocks).
GATHER_COST = 6.0
CALL_COST = 5.0e5
TASK_COST = 1.0e6


def padded(rows: int) -> int:
    return -(-rows // LANES) * LANES


def task_cost(rows: int, positions: int) -> float:
    u = padded(rows)
    calls = -(-positions // u) if positions else 0
    return (u * (u + 1) / 2 * positions + GATHER_COST * 2 * u * positions
            + CALL_COST * calls + TASK_COST)


def _primes(limit: int) -> list[int]:
    return [p for p in range(2, limit + 1) if all(p % d for d in range(2, math.isqrt(p) + 1))]


def _block_sizes(n: int, count: int) -> list[int]:
    base, extra = divmod(n, count)
    return [base + (1 if b < extra else 0) for b in range(count)]


def candidate_covers(n: int, positions: int):
    """(name, task costs, builder) of every cover of n rows that fits."""
    covers = [("single", [task_cost(n, positions)], lambda: [Task(((0, n),), ((0, 0),))])]
    for count in range(2, min(n, 6) + 1):
        sizes = _block_sizes(n, count)
        costs = [task_cost(sizes[a] + sizes[b], positions)
                 for a in range(count) for b in range(a + 1, count)]
        covers.append((f"pairs of {count} blocks", costs,
                       functools.partial(pairs_cover, n, count)))
    for p in _primes(31):
        count = p * p + p + 1
        if count > n:
            break
        sizes = _block_sizes(n, count)
        costs = [task_cost(sum(sizes[b] for b in line), positions) for line in plane_lines(p)]
        covers.append((f"projective plane of order {p}", costs,
                       functools.partial(plane_cover, n, p)))
    return covers


@functools.lru_cache(maxsize=32)
def _best_cover(n: int, positions: int, workers: int) -> tuple[str, tuple[Task, ...]]:
    name, _, build = min(candidate_covers(n, positions),
                         key=lambda c: (makespan(c[1], workers), len(c[1])))
    return name, tuple(build())


def plan(n: int, positions: int, workers: int) -> tuple[str, list[Task]]:
    """The cover of n rows with the shortest estimated time for `positions`
    used positions on `workers` workers, its tasks largest first.

    At n = 6000 this is the plane of order 11 or 13 (133 or 183 tasks of
    550 or 460 rows; 9% or 8% more terms than one call, padding included,
    but on this machine the small calls run about as much faster per term,
    so the tasks in sequence take as long as one call) and the model
    expects 0.98 x K or better from the schedule alone up to 15 workers;
    what one measures beyond that is the machine's own cost of running K
    calls at once.
    Small orders get fewer, wider tasks (a fixed cost per call and per
    task outweighs the balance there).
    """
    if n <= 0 or positions <= 0:
        return "none", []
    if workers <= 1:
        return "single", [Task(((0, n),), ((0, 0),))]
    name, tasks = _best_cover(n, positions, workers)
    return name, sorted(tasks, key=lambda t: t.width, reverse=True)


def row_slabs(source: np.ndarray, columns: np.ndarray, ranges) -> list[np.ndarray]:
    """For each row range (start, stop), rows start..stop-1 of `source`
    with its columns `columns` in position order: (stop - start) x c,
    Fortran order, so that a task's gathers read contiguous memory."""
    flipped = source.T  # C order: rows of `flipped` are the columns of `source`
    return [flipped[columns, start:stop].T for start, stop in ranges]


def task_ranges(tasks) -> list[tuple[int, int]]:
    """Every block of a cover, in ascending order."""
    return sorted({block for task in tasks for block in task.blocks})


class Scratch:
    """A worker's buffers, reused from task to task."""

    def __init__(self) -> None:
        self._buffers: dict[str, np.ndarray] = {}

    def matrix(self, name: str, rows: int, cols: int) -> np.ndarray:
        buffer = self._buffers.get(name)
        if buffer is None or buffer.size < rows * cols:
            buffer = self._buffers[name] = np.empty(rows * cols, dtype=np.float64)
        return buffer[:rows * cols].reshape((rows, cols), order="F")


def stack_rows(slabs, into: np.ndarray) -> None:
    """The slabs one below the other into the leading rows and columns of
    `into`; the padding rows and the columns past the slabs' are zeroed."""
    at, width = 0, slabs[0].shape[1]
    for slab in slabs:
        into[at:at + slab.shape[0], :width] = slab
        at += slab.shape[0]
    into[at:, :] = 0.0
    into[:at, width:] = 0.0


def union_sums(routine, left_slabs, right_slabs, lam: np.ndarray,
               scratch: Scratch) -> np.ndarray:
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
    u = padded(rows)
    chunks = -(-positions // u)
    left = scratch.matrix("left", u, chunks * u)
    stack_rows(left_slabs, left)
    right = left
    if right_slabs is not left_slabs:
        right = scratch.matrix("right", u, chunks * u)
        stack_rows(right_slabs, right)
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


def offsets(task: Task) -> list[int]:
    """Where each of the task's blocks starts among the call's rows."""
    starts, at = [], 0
    for start, stop in task.blocks:
        starts.append(at)
        at += stop - start
    return starts


def owned_blocks(task: Task, sums: np.ndarray):
    """(row range, column range, block of P') of each block pair the task
    owns, upper order only (x <= y)."""
    starts = offsets(task)
    for x, y in task.owned:
        (ax, bx), (ay, by) = task.blocks[x], task.blocks[y]
        ox, oy = starts[x], starts[y]
        yield (ax, bx), (ay, by), sums[ox:ox + bx - ax, oy:oy + by - ay]


def place(out: np.ndarray, rows, cols, block: np.ndarray) -> None:
    """An owned upper block and its mirror into `out`. P is symmetric to the
    bit (invHess adds each term to (i, j) and to (j, i) alike, in the same
    order, from the same zero), so the mirror block is the transpose."""
    (ax, bx), (ay, by) = rows, cols
    out[ax:bx, ay:by] = block
    if (ax, bx) != (ay, by):
        out[ay:by, ax:bx] = block.T


def run_task(task: Task, routine, slabs1: dict, slabs2: dict, lam: np.ndarray,
             out: np.ndarray, scratch: threading.local) -> None:
    """One task on slabs of the caller's matrices; writes only the elements
    it owns (blocks are disjoint, so tasks may run concurrently)."""
    mine = getattr(scratch, "buffers", None)
    if mine is None:
        mine = scratch.buffers = Scratch()
    left = [slabs1[block] for block in task.blocks]
    right = left if slabs2 is slabs1 else [slabs2[block] for block in task.blocks]
    sums = union_sums(routine, left, right, lam, mine)
    for rows, cols, block in owned_blocks(task, sums):
        place(out, rows, cols, block)


def _wait(futures) -> list:
    try:
        return [future.result() for future in futures]
    except BaseException:
        settle(futures)
        raise


def threaded_sums(routine, v1: np.ndarray, v2: np.ndarray, columns: np.ndarray,
                  lam: np.ndarray, jobs: int, tasks: list[Task]) -> np.ndarray:
    """The n x n result of one call on all rows, from `tasks` run on `jobs`
    threads (the library releases the GIL during each call).

    columns: the 0-based eigenvector column of each used position, in
    position order; lam: their eigenvalues.
    """
    n = v1.shape[0]
    pool = thread_pool(jobs)
    ranges = task_ranges(tasks)
    sources = (v1,) if v2 is v1 else (v1, v2)
    built = _wait([pool.submit(row_slabs, source, columns, [block])
                   for source in sources for block in ranges])
    slabs1 = {block: built[b][0] for b, block in enumerate(ranges)}
    slabs2 = slabs1 if v2 is v1 else {block: built[len(ranges) + b][0]
                                      for b, block in enumerate(ranges)}
    out = np.empty((n, n), dtype=np.float64, order="F")
    scratch = threading.local()  # each thread's buffers, for this call only
    _wait([pool.submit(run_task, t, routine, slabs1, slabs2, lam, out, scratch)
           for t in tasks])
    return out
