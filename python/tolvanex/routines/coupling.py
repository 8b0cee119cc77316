"""Mutual information between the columns of a symbol matrix: one exact
library call per score matrix, or several independent calls on unions of
column blocks (tolvanex.parallel) that give the same bits.

A pair's score depends only on its two columns (and on N, q, g and the log
flag), so the columns are cut into blocks, each call scores every pair of
the union of a few blocks, and the pairs each call owns are copied into one
matrix. The plan (tolvanex.parallel.planner, with the coupling calls' cost
model tolvanex.parallel.costs.COUPLING) chooses the blocks; an executor runs
the calls, in threads here or on a Dask cluster (tolvanex.parallel.cluster); `jobs`
and `client` follow the one rule stated in tolvanex.parallel.
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np
from numpy.typing import ArrayLike

from .._bindings import library as _library
from .._bindings.convert import INT32_MAX, as_int, double_ptr, int_ptr, int_ref
from ..parallel import costs, planner
from ..parallel.executors import Call, Executor, Piece, ThreadExecutor, thread_count
from ..parallel.planner import Task

METHODS = {
    "ormi": "computeORMI",  # all rows, all q codes
    "sumi": "computeSUMI",  # rows where both columns are ordinary
    "esmi": "computeESMI",  # joint over shared ordinary rows, marginals per column
    "demi": "computeDEMI",  # H_i + H_j - H_ij, each over its own rows
}

class _NoScores(Exception):
    """A call answered with NaN in every element: its scratch memory could
    not be obtained, or a code lies outside [0, q)."""

    def __init__(self, nrow: int, ncol: int, q: int):
        super().__init__(nrow, ncol, q)  # the arguments, so that it pickles
        self.nrow, self.ncol, self.q = nrow, ncol, q

    def scratch_bytes(self) -> int:
        # The library's scratch for one call, as the header states it.
        q, n, ncol = self.q, self.nrow, self.ncol
        return 64 * q * q + n * ncol + 8 * q * ncol + 24 * n


def _score_call(routine, method: str, symbols: np.ndarray, q: int, excluded: int,
                logflag: int) -> np.ndarray:
    """One library call on a Fortran-ordered int32 symbol matrix, into a
    fresh zeroed score matrix (computeORMI adds into it). Raises _NoScores
    when the call signals failure. Every call of every path (one call,
    threads, a cluster's workers) goes through here."""
    nrow, ncol = symbols.shape
    scores = np.zeros((ncol, ncol), dtype=np.float64, order="F")
    if method == "ormi":
        routine(int_ptr(symbols), int_ref(ncol), int_ref(nrow), double_ptr(scores),
                int_ref(q), int_ref(logflag))
    else:
        routine(int_ptr(symbols), int_ref(ncol), int_ref(nrow), double_ptr(scores),
                int_ref(excluded), int_ref(q), int_ref(logflag))
    # A valid call leaves NaN in every element only for computeORMI over no
    # rows (0 * +inf); the diagonal holds entropies, never NaN otherwise.
    if ncol and np.isnan(scores[0, 0]) and not (method == "ormi" and nrow == 0) \
            and np.isnan(scores).all():
        raise _NoScores(nrow, ncol, q)
    return scores


def _size(count: int) -> str:
    for unit in ("bytes", "KiB", "MiB", "GiB", "TiB"):
        if count < 1024 or unit == "TiB":
            return f"{count:.0f} {unit}" if unit == "bytes" else f"{count:.1f} {unit}"
        count /= 1024
    raise AssertionError("unreachable")


_ROUTINES: dict = {}


def _routine(name: str):
    """The library routine `name`, looked up once per process (a call's
    thread then takes no lock to find it)."""
    routine = _ROUTINES[name] = _library.load().routine(name)
    return routine


def _column_block(codes: np.ndarray, start: int, stop: int) -> np.ndarray:
    """Columns start..stop-1 of a Fortran-ordered matrix: a contiguous view."""
    return codes[:, start:stop]


def _score_task(scratch, routine_name: str, method: str, q: int, excluded: int, logflag: int,
                task: Task, whole: bool, *blocks: np.ndarray) -> np.ndarray:
    """One call of a plan, wherever it runs (a thread here, a cluster's
    worker): the task's column blocks side by side as the int32 Fortran
    matrix the library reads, then the scores it owns (in the order of
    task.layout's mask), or the whole matrix for a call on all columns.

    The blocks are int32, or narrower codes as a cluster sends them (widened
    exactly). A whole call on an int32 Fortran matrix reads it in place;
    other calls gather their blocks into the thread's reused buffer (one
    contiguous copy per block, made with the GIL released; about three times
    faster than one np.take of the columns).
    """
    routine = _ROUTINES.get(routine_name) or _routine(routine_name)
    if whole:
        sub = blocks[0]
        if sub.dtype != np.int32 or not sub.flags.f_contiguous:
            sub = np.asfortranarray(sub, dtype=np.int32)
        return _score_call(routine, method, sub, q, excluded, logflag)
    nrow, width = blocks[0].shape[0], task.width
    gather = getattr(scratch, "gather", None)
    # The buffer serves every call a thread makes in a run, whose alignments
    # may differ in their row counts.
    if gather is None or gather.shape[0] != nrow or gather.shape[1] < width:
        gather = scratch.gather = np.empty((nrow, width + 8), dtype=np.int32, order="F")
    sub = gather[:, :width]  # leading columns of a Fortran array: contiguous
    at = 0
    for block in blocks:
        sub[:, at:at + block.shape[1]] = block  # narrower codes widen exactly
        at += block.shape[1]
    scores = _score_call(routine, method, sub, q, excluded, logflag)
    _, owned = task.layout
    return scores[owned]


@dataclass
class _Job:
    """One validated alignment: the int32 Fortran codes the library reads,
    the call's scalars, and the caller's array for naming a bad code."""

    name: str
    method: str
    codes: np.ndarray
    q: int
    excluded: int
    logflag: int
    data: np.ndarray
    checked: bool  # codes already known to lie in [0, q)

    @property
    def routine_name(self) -> str:
        return METHODS[self.method]

    @property
    def ncol(self) -> int:
        return self.codes.shape[1]

    def cost(self) -> float:
        """Cost of one call, in row-pair increments (for sharing workers)."""
        nrow, ncol = self.codes.shape
        return max(nrow, 1) * costs.COUPLING.costs([ncol])[0]


# The fewest sequences scored: one varies nowhere. The command line and R
# apply the same rule (the command line also needs two columns, a pair to
# rank; a single column's score is its entropy here).
MIN_ROWS = 2


def _prepare(symbols, q: int, excluded: int, method: str, log: bool, name: str = "") -> _Job:
    """Checks the arguments of one scoring and converts the codes."""
    if method not in METHODS:
        raise ValueError(f"method: one of {', '.join(map(repr, METHODS))} expected, "
                         f"got {method!r}")
    q = as_int(q, "q", 1, INT32_MAX)
    if method == "ormi":
        if as_int(excluded, "excluded") != 0:
            raise ValueError("excluded: 'ormi' scores over all q codes and takes no "
                             "excluded codes; use 'sumi', 'esmi' or 'demi'")
        excluded = 0
    else:
        excluded = as_int(excluded, "excluded", 0, q)
    if not isinstance(log, (bool, np.bool_)):
        raise ValueError(f"log: True or False expected, got {log!r}")
    data = np.asarray(symbols)
    if data.ndim != 2:
        raise ValueError(f"symbols: a 2-D (rows, columns) array is expected, got shape {data.shape}")
    if data.dtype.kind not in "iu" and data.size:
        raise ValueError(f"symbols: integer codes are expected, got dtype {data.dtype}")
    nrow, ncol = data.shape
    if nrow > INT32_MAX or ncol > INT32_MAX:
        raise ValueError(f"symbols: shape {data.shape} exceeds the 32-bit range")
    if nrow < MIN_ROWS:
        # One sequence varies nowhere: every score would be 0 by construction,
        # which reads as "no coupling" rather than "nothing measured".
        raise ValueError(f"symbols: {nrow} sequences (rows), at least {MIN_ROWS} are needed")
    # Codes that convert to int32 exactly are checked by the library itself,
    # which answers any code outside [0, q) with NaN scores: the pass over
    # the codes that names the bad one is then needed only when a score is
    # NaN. Wider codes are checked first, as the conversion could wrap them.
    exact = data.dtype.itemsize < 4 or data.dtype == np.int32
    if data.size and not exact:
        _check_codes(data, q)
    codes = np.require(data, dtype=np.int32, requirements=["F", "A"])  # no copy if it fits
    return _Job(name, method, codes, q, excluded, 1 if log else 0, data,
                checked=not exact or not data.size)


def _explain(job: _Job, failed: _NoScores) -> Exception:
    """What a call's all-NaN answer means: the ValueError naming a code
    outside [0, q) when there is one, else a MemoryError with the size."""
    if not job.checked:
        try:
            _check_codes(job.data, job.q)
        except ValueError as error:
            return error
    return MemoryError(
        f"mutual_information: the library could not obtain {_size(failed.scratch_bytes())} "
        f"of scratch memory for a call over {failed.nrow} rows x {failed.ncol} columns "
        f"with q = {failed.q} (about 64 q^2 + N ncol + 8 q ncol + 24 N bytes)")


def _finish(job: _Job, scores: np.ndarray) -> np.ndarray:
    """The scores, or the ValueError naming a bad code when they are NaN."""
    if not job.checked and np.isnan(scores).any():
        _check_codes(job.data, job.q)
    return scores


def _executor(jobs, client) -> Executor:
    """The executor for jobs and client, by the rule of tolvanex.parallel."""
    if client is None:
        return ThreadExecutor(thread_count(jobs))
    from ..parallel.cluster import DaskExecutor  # Dask is imported only here
    return DaskExecutor(client, jobs)


def mutual_information(symbols: ArrayLike, q: int, excluded: int = 0, method: str = "ormi",
                       log: bool = False, jobs: int = 1, progress: bool | None = None,
                       client=None) -> np.ndarray:
    """Mutual information in bits between every pair of columns.

    Parameters
    ----------
    symbols : (N, ncol) array_like of int
        Integer codes in [0, q), one row per observation (an aligned
        sequence, say), any integer dtype and layout (int32 in Fortran order
        is used without a copy).
    q : int
        Alphabet size.
    excluded : int, default 0
        g, the number of excluded codes: the last g codes q-g .. q-1 (gap and
        unknown residues, say). "ormi" scores over all codes and takes none.
    method : {"ormi", "sumi", "esmi", "demi"}, default "ormi"
        "ormi" over all rows and codes (the diagonal holds column entropies);
        "sumi" over the rows where both columns hold ordinary codes; "esmi"
        joint over those rows, each marginal over its own column's ordinary
        rows (pairs sharing fewer than two such rows score 0); "demi"
        H_i + H_j - H_ij, each entropy over its own row count.
    log : bool, default False
        Store the natural logarithm of each score instead.
    jobs : int, default 1
        How many calls run at once (the rule of tolvanex.parallel): threads
        of this process, -1 for every available core; with a client the
        number of calls the plan is made for, all of the cluster's threads
        when jobs is 1 or -1. With more than one, the columns are cut into
        blocks and scored through independent calls, several per worker,
        longest first (tolvanex.parallel.planner: the calls together score
        10-35% more pairs than one call, fewer the more columns); the result
        is bit-identical to one call.
    progress : bool or None, default None
        None shows a bar (tqdm, when installed) on standard error for long
        runs (tolvanex.parallel.PROGRESS_CELLS pair x row steps) when it is
        a terminal; True or False force it on or off.
    client : distributed.Client, optional
        The same calls then run on its cluster's workers (tolvanex.parallel.cluster,
        which also says how the workers get this package), to the same
        bits. Each column block travels once, as bytes when q <= 256, and
        on only to the workers whose calls read it. A lost worker costs
        time only (the cluster rebuilds what it held and reruns its calls);
        losing the scheduler for longer than Dask's connect timeout
        (distributed.comm.timeouts.connect) raises ConnectionError; workers
        that cannot import tolvanex raise tolvanex.parallel.cluster.WorkerImportError.

    Returns
    -------
    numpy.ndarray
        The symmetric (ncol, ncol) float64 score matrix, Fortran order.

    Raises
    ------
    ValueError
        An argument the library would reject, named: a code outside [0, q),
        g outside [0, q], an unknown method, a shape beyond 32-bit sizes;
        and fewer than 2 rows (one sequence varies nowhere, so its scores
        would all be 0 by construction), as the command line and R refuse.
    MemoryError
        The library could not obtain its scratch memory (about
        64 q^2 + N ncol + 8 q ncol + 24 N bytes per call); the message gives
        the size.

    Examples
    --------
    >>> codes = np.array([[0, 0, 1], [1, 1, 0], [0, 0, 0], [1, 1, 1]])
    >>> mutual_information(codes, q=2, method="ormi")[0, 1]
    1.0
    """
    job = _prepare(symbols, q, excluded, method, log)
    executor = _executor(jobs, client)
    try:
        result = _score_jobs([job], executor, progress, stop_on_error=True)[0]
    except _NoScores as failed:
        raise _explain(job, failed) from None
    if isinstance(result, _NoScores):
        raise _explain(job, result) from None
    if isinstance(result, BaseException):
        raise result
    return _finish(job, result)


class BatchError(Exception):
    """Some alignments of a mutual_information_many call failed.

    results: one entry per input, in input order: the score matrix, or None
    where that input failed. failures: (index, name, exception) of every
    failed input, in input order.
    """

    def __init__(self, results: list, failures: list[tuple[int, str, BaseException]]):
        self.results = results
        self.failures = failures
        lines = [f"{name}: {type(error).__name__}: {error}" for _, name, error in failures]
        super().__init__(f"{len(failures)} of {len(results)} alignments failed:\n  "
                         + "\n  ".join(lines))


def mutual_information_many(alignments, q: int, excluded: int = 0, method: str = "ormi",
                            log: bool = False, jobs: int = 1, progress=None, client=None,
                            names=None) -> list[np.ndarray]:
    """mutual_information of every alignment of a list, in one schedule.

    Parameters
    ----------
    alignments : sequence of (N_k, ncol_k) array_like of int
        The code matrices; the other arguments apply to all of them, as in
        mutual_information.
    q, excluded, method, log, progress
        As in mutual_information.
    jobs, client
        Threads on this machine, or a Dask cluster (as in
        mutual_information, by the rule of tolvanex.parallel), shared by
        all alignments: an alignment whose single call is under half of a
        worker's share of the whole runs as one call, a larger one is split
        into blocks for its share of the workers (tolvanex.parallel.planner),
        and all calls run longest first.
    names : sequence of str, optional
        One name per alignment for error messages (file names, say); by
        default "alignment 0", "alignment 1", ...

    Returns
    -------
    list of numpy.ndarray
        The score matrices in input order, each bit-identical to
        mutual_information on its alignment.

    Raises
    ------
    BatchError
        Some alignments failed (a bad argument or code, no memory): the
        others were still scored; it names every failed input with its
        error and carries the results of all inputs (None for the failed
        ones). An exception rather than error objects in the list, so that
        a failure cannot pass unnoticed into the caller's next step.
    ValueError
        names of the wrong length, or a bad jobs.

    Examples
    --------
    >>> a = np.array([[0, 0], [1, 1]])
    >>> [m[0, 1] for m in mutual_information_many([a, a[:, ::-1]], q=2)]
    [1.0, 1.0]
    """
    alignments = list(alignments)
    if names is None:
        names = [f"alignment {k}" for k in range(len(alignments))]
    else:
        names = [str(name) for name in names]
        if len(names) != len(alignments):
            raise ValueError(f"names: {len(alignments)} names expected, got {len(names)}")
    executor = _executor(jobs, client)
    results: list = [None] * len(alignments)
    prepared, where = [], []
    for k, symbols in enumerate(alignments):
        try:
            prepared.append(_prepare(symbols, q, excluded, method, log, names[k]))
            where.append(k)
        except Exception as error:  # noqa: BLE001 - reported with the input's name
            results[k] = error
    if prepared:
        scored = _score_jobs(prepared, executor, progress, stop_on_error=False)
        for k, job, result in zip(where, prepared, scored):
            if isinstance(result, _NoScores):
                result = _explain(job, result)
            elif not isinstance(result, BaseException):
                try:
                    result = _finish(job, result)
                except ValueError as error:
                    result = error
            results[k] = result
    failures = [(k, names[k], r) for k, r in enumerate(results) if isinstance(r, BaseException)]
    if failures:
        raise BatchError([None if isinstance(r, BaseException) else r for r in results],
                         failures)
    return results


def _check_codes(data: np.ndarray, q: int) -> None:
    """Raises the ValueError that names the first code outside [0, q)."""
    low, high = data.min(), data.max()
    if low < 0 or high >= q:
        bad = np.argwhere((data < 0) | (data >= q))[0]
        raise ValueError(f"symbols: codes must lie in [0, q) = [0, {q}); found "
                         f"{data[tuple(bad)]} at row {bad[0]}, column {bad[1]}")


# An alignment whose one call is below this share of a worker's part of
# all the work runs as one call; a larger one is split for its share.
_SPLIT_SHARE = 0.5


def plan_jobs(jobs: list[_Job], workers: int) -> list[list[Task]]:
    """Each job's tasks when `workers` workers share all of them: a job
    gets plan(ncol, its share of the workers), its share being its part of
    the total cost; a small share makes a single call (as does workers = 1)."""
    total = sum(job.cost() for job in jobs)
    plans = []
    for job in jobs:
        if job.ncol <= 0:
            plans.append([])
            continue
        share = workers * job.cost() / total if total else 0.0
        if workers <= 1 or job.ncol < 2 or share < _SPLIT_SHARE:
            plans.append(planner.single_cover(job.ncol))
        else:
            count = min(workers, max(2, int(np.ceil(share))), job.ncol)
            plans.append(planner.plan(job.ncol, count, costs.COUPLING)[1])
    return plans


def _is_whole(task: Task, ncol: int) -> bool:
    return task.blocks == ((0, ncol),)


def _score_jobs(jobs: list[_Job], executor: Executor, progress, stop_on_error: bool) -> list:
    """Every job's score matrix (or the exception that stopped it), all
    jobs' calls run by `executor`, longest first. With stop_on_error the
    first failure stops the run and is raised."""
    failed: dict[int, BaseException] = {}
    if executor.remote:
        for k, job in enumerate(jobs):
            if not job.checked and job.data.size:
                # Bytes would wrap a bad code into [0, q): check the codes here.
                try:
                    _check_codes(job.data, job.q)
                except ValueError as error:
                    if stop_on_error:
                        raise
                    failed[k] = error
    plans = plan_jobs(jobs, executor.workers)
    for k in failed:
        plans[k] = []
    results: list = [None] * len(jobs)
    pieces: dict[tuple, Piece] = {}
    calls: list[Call] = []
    targets: list[tuple[int, Task, bool]] = []
    for k, (job, tasks) in enumerate(zip(jobs, plans)):
        if k in failed:
            continue
        if not tasks:  # no columns: the library leaves an empty matrix alone
            results[k] = np.zeros((0, 0), dtype=np.float64, order="F")
            continue
        whole = len(tasks) == 1 and _is_whole(tasks[0], job.ncol)
        if not whole:
            results[k] = np.empty((job.ncol, job.ncol), dtype=np.float64, order="F")
        wire = np.uint8 if job.q <= 256 else None
        nrow = job.codes.shape[0]
        for task, cost in zip(tasks, costs.COUPLING.costs([t.width for t in tasks])):
            names = []
            for start, stop in task.blocks:
                name = (k, start, stop)
                if name not in pieces:
                    pieces[name] = Piece(_column_block, (job.codes, start, stop), wire)
                names.append(name)
            calls.append(Call(_score_task, (job.routine_name, job.method, job.q, job.excluded,
                                            job.logflag, task, whole),
                              tuple(names), group=k, cost=nrow * cost))
            targets.append((k, task, whole))

    def place(i: int, value: np.ndarray) -> None:
        k, task, whole = targets[i]
        if whole:
            results[k] = value
            return
        columns, owned = task.layout
        out = results[k]
        target = columns[:, None] + columns[None, :] * out.shape[0]
        out.reshape(-1, order="F")[target[owned]] = value

    cells = sum(job.codes.shape[0] * job.ncol * (job.ncol + 1) / 2 for job in jobs)
    failed.update(executor.run(pieces, calls, place, stop_on_error=stop_on_error,
                               progress=progress, cells=cells, name="pairs"))
    return [failed[k] if k in failed else results[k] for k in range(len(jobs))]
