"""Mutual information between the columns of a symbol matrix."""

from __future__ import annotations

import sys
import threading
from concurrent.futures import as_completed
from dataclasses import dataclass

import numpy as np
from numpy.typing import ArrayLike

from . import _library, blocking
from ._convert import INT32_MAX, as_int, double_ptr, int_ptr, int_ref
from .blocking import Task, settle, thread_pool

METHODS = {
    "ormi": "computeORMI",  # all rows, all q codes
    "sumi": "computeSUMI",  # rows where both columns are ordinary
    "esmi": "computeESMI",  # joint over shared ordinary rows, marginals per column
    "demi": "computeDEMI",  # H_i + H_j - H_ij, each over its own rows
}

# Runs scoring at least this many (pair x row) cells show a progress bar.
_PROGRESS_CELLS = 2e8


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


def _gather(task: Task, symbols: np.ndarray, buffers) -> np.ndarray:
    """The task's blocks of columns side by side, Fortran-ordered, in the
    worker's own reused buffer: one contiguous copy per block (a few per
    task), each made with the GIL released; about three times faster than
    one np.take of the columns."""
    nrow, width = symbols.shape[0], task.width
    gather = getattr(buffers, "gather", None)
    # The buffer serves every task of a schedule, whose alignments may
    # differ in their row counts.
    if gather is None or gather.shape[0] != nrow or gather.shape[1] < width:
        gather = buffers.gather = np.empty((nrow, width + 8), dtype=np.int32, order="F")
    sub = gather[:, :width]  # leading columns of a Fortran array: contiguous
    at = 0
    for start, stop in task.blocks:
        sub[:, at:at + stop - start] = symbols[:, start:stop]
        at += stop - start
    return sub


def _run_task(task: Task, routine, method, symbols, q, excluded, logflag, out, buffers):
    """Scores one task's union of blocks and copies out the pairs it owns.
    Tasks own disjoint elements of `out`, so they may run concurrently."""
    columns, owned = task.layout
    sub = _gather(task, symbols, buffers)
    scores = _score_call(routine, method, sub, q, excluded, logflag)
    target = columns[:, None] + columns[None, :] * out.shape[0]
    out.reshape(-1, order="F")[target[owned]] = scores[owned]


def _progress_bar(total: int, wanted, unit: str = "call"):
    if wanted is False:
        return None
    if wanted is None and not (sys.stdout.isatty() and sys.stderr.isatty()):
        return None
    try:
        from tqdm import tqdm
    except ImportError:
        return None
    return tqdm(total=total, unit=unit, desc="mutual information", leave=False)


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
        return max(nrow, 1) * blocking.call_cost(ncol)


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


def _workers(jobs) -> int:
    jobs = as_int(jobs, "jobs", -1)
    if jobs == 0:
        raise ValueError("jobs: a positive thread count or -1 (every core) expected")
    return blocking.available_cores() if jobs == -1 else jobs


def _cluster_workers(jobs) -> int | None:
    """The worker count a cluster plan is made for: jobs when above 1, else
    None (all of the cluster's threads)."""
    jobs = as_int(jobs, "jobs", -1)
    return jobs if jobs > 1 else None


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
        Number of threads; -1 uses every available core. With jobs > 1 the
        columns are cut into blocks and scored through independent calls,
        several per thread, longest first (see tolvanex.blocking: the calls
        together score 10-35% more pairs than one call, fewer the more
        columns); the result is bit-identical to jobs=1.
    progress : bool or None, default None
        None shows a bar (tqdm, when installed) on long runs when the output
        is a terminal; True or False force it on or off.
    client : distributed.Client, optional
        The same calls then run on its cluster's workers (tolvanex.cluster),
        to the same bits, planned for all of the cluster's threads (for
        `jobs` workers when jobs > 1). Each column block travels once, as
        bytes when q <= 256, and on only to the workers whose calls read it.
        A lost worker costs time only (the cluster reruns its calls); losing
        the scheduler for longer than Dask's connect timeout
        (distributed.comm.timeouts.connect) raises ConnectionError.

    Returns
    -------
    numpy.ndarray
        The symmetric (ncol, ncol) float64 score matrix, Fortran order.

    Raises
    ------
    ValueError
        An argument the library would reject, named: a code outside [0, q),
        g outside [0, q], an unknown method, a shape beyond 32-bit sizes.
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
    workers = _workers(jobs)
    try:
        if client is not None:
            from . import cluster  # Dask is imported only on this path
            result = cluster.score_jobs(client, [job], _cluster_workers(jobs), progress)[0]
        else:
            result = _score_jobs([job], workers, progress, stop_on_error=True)[0]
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

    alignments: a sequence of (N_k rows, ncol_k columns) code arrays; the
    other arguments apply to all of them, as in mutual_information.
    names: one name per alignment for error messages (file names, say);
    by default "alignment 0", "alignment 1", ...
    jobs, client: threads on this machine, or a Dask cluster (as in
    mutual_information), shared by all alignments: an alignment whose
    single call is under half of a worker's share of the whole runs as one
    call, a larger one is split into blocks for its share of the workers
    (see tolvanex.blocking), and all calls run longest first. Every result
    is bit-identical to mutual_information on it.

    Returns the score matrices in input order. When some alignments fail
    (a bad argument or code, no memory), the others are still scored, and
    then BatchError is raised: it names every failed input with its error
    and carries the results of all inputs (None for the failed ones). An
    exception rather than error objects in the list, so that a failure
    cannot pass unnoticed into the caller's next step.
    """
    alignments = list(alignments)
    if names is None:
        names = [f"alignment {k}" for k in range(len(alignments))]
    else:
        names = [str(name) for name in names]
        if len(names) != len(alignments):
            raise ValueError(f"names: {len(alignments)} names expected, got {len(names)}")
    workers = _workers(jobs)
    results: list = [None] * len(alignments)
    prepared, where = [], []
    for k, symbols in enumerate(alignments):
        try:
            prepared.append(_prepare(symbols, q, excluded, method, log, names[k]))
            where.append(k)
        except Exception as error:  # noqa: BLE001 - reported with the input's name
            results[k] = error
    if prepared:
        if client is not None:
            from . import cluster
            scored = cluster.score_jobs(client, prepared, _cluster_workers(jobs), progress)
        else:
            scored = _score_jobs(prepared, workers, progress, stop_on_error=False)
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
            plans.append(blocking.single_cover(job.ncol))
        else:
            count = min(workers, max(2, int(np.ceil(share))), job.ncol)
            plans.append(blocking.plan(job.ncol, count)[1])
    return plans


def _units(jobs: list[_Job], plans: list[list[Task]]) -> list[tuple[int, Task]]:
    """(job number, task) of every call, longest first, so that the last
    calls to start are short ones."""
    units = [(k, task, jobs[k].codes.shape[0] * task.cost())
             for k, tasks in enumerate(plans) for task in tasks]
    units.sort(key=lambda unit: unit[2], reverse=True)
    return [(k, task) for k, task, _ in units]


def _is_whole(task: Task, ncol: int) -> bool:
    return task.blocks == ((0, ncol),)


def _score_jobs(jobs: list[_Job], workers: int, progress, stop_on_error: bool) -> list:
    """Every job's score matrix (or the exception that stopped it), all
    jobs' calls run in `workers` threads. With stop_on_error the first
    failure cancels the calls not started and is raised."""
    plans = plan_jobs(jobs, workers)
    outs: list = []
    for job, tasks in zip(jobs, plans):
        if not tasks or (len(tasks) == 1 and _is_whole(tasks[0], job.ncol)):
            outs.append(None)  # one call on the job's own codes (or none)
        else:
            outs.append(np.empty((job.ncol, job.ncol), dtype=np.float64, order="F"))
    results: list = [None] * len(jobs)
    units = _units(jobs, plans)
    for k, tasks in enumerate(plans):
        if not tasks:  # ncol <= 0: the library leaves an empty matrix alone
            results[k] = np.zeros((0, 0), dtype=np.float64, order="F")
    routines = [_library.load().routine(job.routine_name) for job in jobs]

    def run(k: int, task: Task, buffers) -> None:
        job = jobs[k]
        if outs[k] is None:
            results[k] = _score_call(routines[k], job.method, job.codes, job.q,
                                     job.excluded, job.logflag)
        else:
            _run_task(task, routines[k], job.method, job.codes, job.q, job.excluded,
                      job.logflag, outs[k], buffers)

    if workers <= 1 or len(units) <= 1:
        for k, task in units:  # on the calling thread
            try:
                run(k, task, threading.local())
            except Exception as error:
                if stop_on_error:
                    raise
                results[k] = error
        return [outs[k] if outs[k] is not None and not isinstance(results[k], BaseException)
                else results[k] for k in range(len(jobs))]

    cells = sum(job.codes.shape[0] * job.ncol * (job.ncol + 1) / 2 for job in jobs)
    bar = None
    if cells >= _PROGRESS_CELLS or progress is True:
        bar = _progress_bar(len(units), progress)
    failed: dict[int, BaseException] = {}
    try:
        buffers = threading.local()  # each worker's gather buffer, for this call only
        pool = thread_pool(workers)
        futures = {pool.submit(run, k, task, buffers): k for k, task in units}
        try:
            for future in as_completed(futures):
                error = future.exception()
                if error is not None:
                    if stop_on_error:
                        raise error
                    failed.setdefault(futures[future], error)
                if bar is not None:
                    bar.update(1)
        except BaseException:
            settle(futures)
            raise
    finally:
        if bar is not None:
            bar.close()
    return [failed[k] if k in failed else (outs[k] if outs[k] is not None else results[k])
            for k in range(len(jobs))]
