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

import time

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


def _submit(client, tasks, ranges, slabs1, slabs2, lam) -> dict:
    """Scatters the blocks and the eigenvalues, submits the tasks; returns
    {future: task}."""
    index = {block: b for b, block in enumerate(ranges)}
    left = client.scatter(slabs1, hash=False)
    right = left if slabs2 is slabs1 else client.scatter(slabs2, hash=False)
    values = client.scatter(lam, broadcast=True, hash=False)
    futures = {}
    for task in tasks:
        mine = [left[index[block]] for block in task.blocks]
        if right is not left:
            mine += [right[index[block]] for block in task.blocks]
        future = client.submit(owned_sums, task, values, len(task.blocks), *mine,
                               pure=False, priority=task.width)
        futures[future] = task
    return futures


def _completed(client, futures, grace: float):
    """The futures as they finish; ConnectionError when the client has been
    cut off from its scheduler for `grace` seconds (instead of waiting for
    results that cannot come)."""
    from distributed import as_completed

    finished = as_completed(list(futures))
    cut_off = None
    while not finished.is_empty():
        batch = finished.next_batch(block=False)
        if batch:
            yield from batch
            continue
        if client.status == "running":
            cut_off = None
        elif cut_off is None:
            cut_off = time.monotonic()
        elif time.monotonic() - cut_off > grace:
            raise ConnectionError(f"pseudo_inverse: the client lost its scheduler "
                                  f"(status {client.status!r} for {grace:.0f} s)")
        time.sleep(0.01)


def cluster_sums(client, v1: np.ndarray, v2: np.ndarray, columns: np.ndarray,
                 lam: np.ndarray, tasks: list[Task] | None = None,
                 retries: int = 3, grace: float = 30.0) -> np.ndarray:
    """The n x n result of one call, from tasks run on the client's cluster.

    columns: the 0-based eigenvector column of each used position, in
    position order; lam: their eigenvalues. tasks: a cover of the rows
    (default: planned for the cluster's thread count).

    A worker lost during the run takes its copies of the scattered blocks
    with it, and the tasks that needed the last copy are cancelled: the
    blocks are then scattered again and the unfinished tasks resubmitted,
    up to `retries` times (a task's own error is raised at once). A client
    cut off from its scheduler for `grace` seconds raises ConnectionError.
    """
    from concurrent.futures import CancelledError

    n = v1.shape[0]
    if tasks is None:
        _, tasks = plan(n, columns.size, max(1, sum(client.nthreads().values())))
    ranges = task_ranges(tasks)
    slabs1 = row_slabs(v1, columns, ranges)
    slabs2 = slabs1 if v2 is v1 else row_slabs(v2, columns, ranges)
    out = np.empty((n, n), dtype=np.float64, order="F")
    remaining = list(tasks)
    for attempt in range(retries + 1):
        futures = _submit(client, remaining, ranges, slabs1, slabs2, lam)
        done = set()
        try:
            for future in _completed(client, futures, grace):
                for rows, cols, block in future.result():
                    place(out, rows, cols, block)
                done.add(id(futures[future]))
            return out
        except CancelledError:
            client.cancel(list(futures))
            if attempt == retries:
                raise
            remaining = [task for task in remaining if id(task) not in done]
        except BaseException:
            client.cancel(list(futures))  # the rest is released with the last reference
            raise
    return out
