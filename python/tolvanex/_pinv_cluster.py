"""The split pseudo-inverse accumulation on a Dask cluster.

The tasks are those of the threaded path (tolvanex._pinv_parallel), planned
for the cluster's thread count. The client cuts each eigenvector matrix into
the cover's row blocks (each block's rows, its columns in position order)
and scatters them once; a task names the blocks it reads, so a worker
receives only the rows of V1 and V2 that its tasks read, each block once. A
task makes its library calls on the worker and sends back only the upper
block pairs it owns; the client writes each and its transpose (the result
is symmetric to the bit) into the result. Larger tasks get a higher
priority, so they start first.

`distributed` is imported here only, when a client is given.
"""

from __future__ import annotations

import numpy as np

from . import _library
from ._pinv_parallel import Scratch, owned_blocks, place, plan, row_slabs, task_ranges, union_sums
from .blocking import Task


def owned_sums(task: Task, lam: np.ndarray, count: int, *slabs: np.ndarray) -> list:
    """Runs one task on a worker. slabs: the task's blocks of V1, then
    (when `slabs` holds 2 * count of them) its blocks of V2. Returns
    (row range, column range, block) of each block pair the task owns."""
    left = list(slabs[:count])
    right = left if len(slabs) == count else list(slabs[count:])
    sums = union_sums(_library.load().routine("invHess"), left, right, lam, Scratch())
    return [(rows, cols, np.array(block, order="F"))
            for rows, cols, block in owned_blocks(task, sums)]


def cluster_sums(client, v1: np.ndarray, v2: np.ndarray, columns: np.ndarray,
                 lam: np.ndarray, tasks: list[Task] | None = None) -> np.ndarray:
    """The n x n result of one call, from tasks run on the client's cluster.

    columns: the 0-based eigenvector column of each used position, in
    position order; lam: their eigenvalues. tasks: a cover of the rows
    (default: planned for the cluster's thread count).
    """
    from distributed import as_completed

    n = v1.shape[0]
    if tasks is None:
        _, tasks = plan(n, columns.size, max(1, sum(client.nthreads().values())))
    ranges = task_ranges(tasks)
    index = {block: b for b, block in enumerate(ranges)}
    left = client.scatter(row_slabs(v1, columns, ranges), hash=False)
    right = left if v2 is v1 else client.scatter(row_slabs(v2, columns, ranges), hash=False)
    values = client.scatter(lam, broadcast=True, hash=False)
    futures = []
    for task in tasks:
        mine = [left[index[block]] for block in task.blocks]
        if right is not left:
            mine += [right[index[block]] for block in task.blocks]
        futures.append(client.submit(owned_sums, task, values, len(task.blocks), *mine,
                                     pure=False, priority=task.width))
    out = np.empty((n, n), dtype=np.float64, order="F")
    try:
        for future in as_completed(futures):
            for rows, cols, block in future.result():
                place(out, rows, cols, block)
    except BaseException:
        client.cancel(futures)  # the rest is released with the last reference
        raise
    return out
