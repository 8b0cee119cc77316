"""Column-coupling scores and the pseudo-inverse on a Dask cluster
(dask.distributed).

The calls are those of the threaded path (tolvanex.blocking): every call
scores the union of a few column blocks and owns a disjoint set of the
score matrix's elements, so calls can run on any worker in any order and
their owned scores, copied into one matrix, give the bits of one call.

How the data travels: each column block of an alignment becomes one small
Dask task whose argument is the block itself, as bytes (uint8) when q <= 256
and as int32 otherwise; each call is a task that depends on its blocks, and
all of them go to the scheduler as one graph. So the client sends every
column once, each block reaches one worker inside its task and from there
only the workers whose calls read it, and a worker joins a call's blocks
into the int32 matrix the library reads. The blocks' data is part of their
task definitions, so
when a worker dies (even by SIGKILL) the scheduler can rebuild whatever it
held and reruns its calls elsewhere: a lost worker costs time, not the
result. A call returns only the scores it owns.

When the client loses its scheduler, it is left waiting for results that
will never come; so the wait is made in short slices, and a client that has
not been connected for Dask's connect timeout (distributed.comm.timeouts.
connect, 30 s by default) raises ConnectionError. Dask itself is imported
only here: the threaded path never loads it.
"""

from __future__ import annotations

import time
import uuid

import numpy as np

from . import _library
from ._pinv_parallel import Scratch, owned_blocks, place, row_slabs, task_ranges, union_sums
from ._pinv_parallel import plan as pinv_plan
from .blocking import Task

# How often the wait for results looks at the client's connection, seconds.
_POLL = 0.5


def _block_codes(codes: np.ndarray) -> np.ndarray:
    """A column block as its task's result: the bytes (or int32 codes) as
    sent. A task of its own, so that the scheduler can rebuild it."""
    return codes


def _score_on_worker(routine_name: str, method: str, q: int, excluded: int, logflag: int,
                     task: Task, *blocks: np.ndarray) -> np.ndarray:
    """Runs one call on a worker: the task's blocks side by side as the
    int32 Fortran matrix the library reads, then the owned scores (in the
    order of task.layout's mask)."""
    from .coupling import _score_call

    nrow = blocks[0].shape[0] if blocks else 0
    sub = np.empty((nrow, task.width), dtype=np.int32, order="F")
    at = 0
    for block in blocks:
        sub[:, at:at + block.shape[1]] = block  # bytes widen to int32 exactly
        at += block.shape[1]
    routine = _library.load().routine(routine_name)
    scores = _score_call(routine, method, sub, q, excluded, logflag)
    _, owned = task.layout
    return scores[owned]


def connect(address: str, timeout=None):
    """A distributed.Client of the scheduler at `address` ("tcp://host:8786"
    or "host:8786"); ConnectionError when it cannot be reached within
    `timeout` (seconds, or a Dask duration such as "10s"; by default Dask's
    distributed.comm.timeouts.connect, 30 s unless configured)."""
    from distributed import Client
    if timeout is None:
        timeout = _connect_timeout()
    try:
        return Client(address, timeout=timeout)
    except (OSError, TimeoutError) as error:
        raise ConnectionError(f"cannot reach the Dask scheduler at {address}: {error}") from error


def cluster_threads(client) -> int:
    """The number of worker threads the cluster has now (at least 1)."""
    return max(1, sum(client.nthreads().values()))


def _connect_timeout() -> float:
    import dask
    from dask.utils import parse_timedelta
    return float(parse_timedelta(dask.config.get("distributed.comm.timeouts.connect"),
                                 default="seconds"))


def _lost_scheduler(client) -> ConnectionError:
    address = getattr(client.scheduler, "address", None) or "unknown address"
    return ConnectionError(
        f"the Dask scheduler at {address} cannot be reached (client status "
        f"{client.status!r}); the results were not completed")


def _collect(client, futures, deliver) -> None:
    """Waits for every future, in short slices, handing each to
    deliver(future, result or None) as it ends (results fetched in batches),
    then releasing it. Raises ConnectionError when the client has been
    disconnected for longer than the connect timeout (at once when it has
    closed); cancels what is left on any exception."""
    from distributed import wait

    pending = set(futures)
    limit = _connect_timeout()
    unreachable_since = None
    try:
        while pending:
            try:
                wait(list(pending), timeout=_POLL, return_when="FIRST_COMPLETED")
            except Exception:  # noqa: BLE001 - a timeout, or a cancelled future: seen below
                pass
            if client.status != "running":
                # Reconnecting ("connecting") may succeed within the timeout;
                # a closed client never will.
                now = time.monotonic()
                unreachable_since = unreachable_since or now
                if client.status not in ("connecting", "newly-created") \
                        or now - unreachable_since > limit:
                    raise _lost_scheduler(client)
                time.sleep(_POLL / 5)
                continue
            unreachable_since = None
            done = [future for future in pending if future.done()]
            finished = [future for future in done if future.status == "finished"]
            values = dict(zip(finished, client.gather(finished))) if finished else {}
            for future in done:
                pending.discard(future)
                deliver(future, values.get(future))
                future.release()
    except BaseException:
        if client.status == "running" and pending:
            client.cancel(list(pending))
        raise


def score_jobs(client, jobs, workers: int | None = None, progress=None) -> list:
    """Every job's score matrix, or the exception that stopped it, with the
    calls run on `client`'s cluster; planned for `workers` workers (default:
    the cluster's threads). Raises ConnectionError when the scheduler is
    lost; cancels what it submitted when interrupted."""
    from .coupling import _PROGRESS_CELLS, _check_codes, _progress_bar, _units, plan_jobs

    if client.status != "running":
        raise _lost_scheduler(client)
    failed: dict[int, BaseException] = {}
    for k, job in enumerate(jobs):
        if not job.checked and job.data.size:
            # Bytes would wrap a bad code into [0, q): check the codes here.
            try:
                _check_codes(job.data, job.q)
            except ValueError as error:
                failed[k] = error
    workers = workers or cluster_threads(client)
    plans = plan_jobs(jobs, workers)
    for k in failed:
        plans[k] = []
    run = uuid.uuid4().hex[:12]

    # One graph for all calls, sent in one message: a submit per task would
    # cost the client more than a short call takes on a worker.
    graph: dict[str, tuple] = {}
    calls: dict[str, tuple[int, Task]] = {}
    for k, task in _units(jobs, plans):
        job = jobs[k]
        wire = np.uint8 if job.q <= 256 else np.int32
        names = []
        for start, stop in task.blocks:
            name = f"tolvanex-columns-{run}-{k}-{start}-{stop}"
            if name not in graph:
                data = np.asfortranarray(job.codes[:, start:stop].astype(wire))
                graph[name] = (_block_codes, data)
            names.append(name)
        name = f"tolvanex-pairs-{run}-{k}-{len(calls)}"
        graph[name] = (_score_on_worker, job.routine_name, job.method, job.q, job.excluded,
                       job.logflag, task, *names)
        calls[name] = (k, task)
    futures = {future: calls[future.key]
               for future in client.get(graph, list(calls), sync=False)} if calls else {}
    del graph  # the scheduler keeps the blocks' bytes, to rebuild what a lost worker held

    outs = [np.empty((job.ncol, job.ncol), dtype=np.float64, order="F") for job in jobs]
    cells = sum(job.codes.shape[0] * job.ncol * (job.ncol + 1) / 2 for job in jobs)
    bar = None
    if cells >= _PROGRESS_CELLS or progress is True:
        bar = _progress_bar(len(futures), progress)
    def deliver(future, value):
        k, task = futures[future]
        if future.status == "finished":
            columns, owned = task.layout
            target = columns[:, None] + columns[None, :] * jobs[k].ncol
            outs[k].reshape(-1, order="F")[target[owned]] = value
        elif future.status == "error":
            failed.setdefault(k, future.exception())
        else:  # cancelled on the cluster
            failed.setdefault(k, RuntimeError(
                f"{jobs[k].name or 'alignment'}: a coupling task was cancelled "
                f"on the cluster ({future.key})"))
        if bar is not None:
            bar.update(1)

    try:
        _collect(client, list(futures), deliver)
    finally:
        if bar is not None:
            bar.close()
    results = []
    for k, (job, tasks) in enumerate(zip(jobs, plans)):
        if k in failed:
            results.append(failed[k])
        elif not tasks:
            results.append(np.zeros((0, 0), dtype=np.float64, order="F"))
        else:
            results.append(outs[k])
    return results

# ---------------------------------------------------------------- pseudo-inverse
#
# The tasks are those of the threaded path (tolvanex._pinv_parallel), planned
# for the cluster's thread count. The client cuts each eigenvector matrix into
# the cover's row blocks (each block's rows, its columns in position order)
# and scatters them once; a task names the blocks it reads, so a worker
# receives only the rows of V1 and V2 that its tasks read, each block once. A
# task makes its library calls on the worker and sends back only the upper
# block pairs it owns; the client writes each and its transpose (the result
# is symmetric to the bit) into the result. Larger tasks get a higher
# priority, so they start first.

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


def pseudo_inverse_sums(client, v1: np.ndarray, v2: np.ndarray, columns: np.ndarray,
                        lam: np.ndarray, tasks: list[Task] | None = None,
                        retries: int = 3) -> np.ndarray:
    """The n x n result of one call, from tasks run on the client's cluster.

    columns: the 0-based eigenvector column of each used position, in
    position order; lam: their eigenvalues. tasks: a cover of the rows
    (default: planned for the cluster's thread count).

    A worker lost during the run takes its copies of the scattered blocks
    with it, and the tasks that needed the last copy are cancelled: the
    blocks are then scattered again and the unfinished tasks resubmitted,
    up to `retries` times (a task's own error is raised at once). A client
    cut off from its scheduler raises ConnectionError, as in score_jobs.
    """
    from concurrent.futures import CancelledError

    n = v1.shape[0]
    if tasks is None:
        _, tasks = pinv_plan(n, columns.size, cluster_threads(client))
    ranges = task_ranges(tasks)
    slabs1 = row_slabs(v1, columns, ranges)
    slabs2 = slabs1 if v2 is v1 else row_slabs(v2, columns, ranges)
    out = np.empty((n, n), dtype=np.float64, order="F")
    remaining = list(tasks)
    for attempt in range(retries + 1):
        futures = _submit(client, remaining, ranges, slabs1, slabs2, lam)
        done = set()

        def deliver(future, value):
            if future.status == "cancelled":
                raise CancelledError(f"a pseudo-inverse task was cancelled ({future.key})")
            if future.status != "finished":
                raise future.exception()
            for rows, cols, block in value:
                place(out, rows, cols, block)
            done.add(id(futures[future]))

        try:
            _collect(client, list(futures), deliver)  # cancels the rest on any error
            return out
        except CancelledError:
            if attempt == retries:
                raise
            remaining = [task for task in remaining if id(task) not in done]
    return out
