"""Mutual information between the columns of a symbol matrix."""

from __future__ import annotations

import os
import sys
import threading
from concurrent.futures import ThreadPoolExecutor, as_completed

import numpy as np
from numpy.typing import ArrayLike

from . import _library
from ._convert import INT32_MAX, as_int, double_ptr, int_ptr, int_ref
from .blocking import Task, plan

METHODS = {
    "ormi": "computeORMI",  # all rows, all q codes
    "sumi": "computeSUMI",  # rows where both columns are ordinary
    "esmi": "computeESMI",  # joint over shared ordinary rows, marginals per column
    "demi": "computeDEMI",  # H_i + H_j - H_ij, each over its own rows
}

# Runs scoring at least this many (pair x row) cells show a progress bar.
_PROGRESS_CELLS = 2e8


def _available_cores() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


_pools: dict[int, ThreadPoolExecutor] = {}
_pools_lock = threading.Lock()


def _pool(workers: int) -> ThreadPoolExecutor:
    """A thread pool of `workers` threads, kept for later calls: starting
    fresh threads on every call costs a noticeable part of a short run."""
    with _pools_lock:
        pool = _pools.get(workers)
        if pool is None:
            pool = _pools[workers] = ThreadPoolExecutor(
                max_workers=workers, thread_name_prefix="tolvanex")
        return pool


class _NoScores(Exception):
    """A call answered with NaN in every element: its scratch memory could
    not be obtained, or a code lies outside [0, q)."""

    def __init__(self, nrow: int, ncol: int, q: int):
        super().__init__(nrow, ncol, q)
        self.nrow, self.ncol, self.q = nrow, ncol, q

    def scratch_bytes(self) -> int:
        # The library's scratch for one call, as the header states it.
        q, n, ncol = self.q, self.nrow, self.ncol
        return 64 * q * q + n * ncol + 8 * q * ncol + 24 * n


def _score_call(routine, method: str, symbols: np.ndarray, q: int, excluded: int,
                logflag: int) -> np.ndarray:
    """One library call on a Fortran-ordered int32 symbol matrix, into a
    fresh zeroed score matrix (computeORMI adds into it). Raises _NoScores
    when the call signals failure."""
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
    if gather is None or gather.shape[1] < width:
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


def _progress_bar(total: int, wanted):
    if wanted is False:
        return None
    if wanted is None and not (sys.stdout.isatty() and sys.stderr.isatty()):
        return None
    try:
        from tqdm import tqdm
    except ImportError:
        return None
    return tqdm(total=total, unit="call", desc="mutual information", leave=False)


def mutual_information(symbols: ArrayLike, q: int, excluded: int = 0, method: str = "ormi",
                       log: bool = False, jobs: int = 1,
                       progress: bool | None = None) -> np.ndarray:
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
        columns are cut into blocks and scored through independent calls
        (see tolvanex.blocking: with the projective-plane cover about 10-30%
        of the pairs are scored twice); the result is bit-identical to
        jobs=1.
    progress : bool or None, default None
        None shows a bar (tqdm, when installed) on long threaded runs when
        the output is a terminal; True or False force it on or off.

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
    jobs = as_int(jobs, "jobs", -1)
    if jobs == 0:
        raise ValueError("jobs: a positive thread count or -1 (every core) expected")
    if jobs == -1:
        jobs = _available_cores()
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
    routine = _library.load().routine(METHODS[method])
    logflag = 1 if log else 0

    try:
        scores = _score_all(routine, method, codes, q, excluded, logflag, jobs, progress)
    except _NoScores as failed:
        if data.size and exact:
            _check_codes(data, q)  # a code outside [0, q) gives the same signal
        raise MemoryError(
            f"mutual_information: the library could not obtain {_size(failed.scratch_bytes())} "
            f"of scratch memory for a call over {failed.nrow} rows x {failed.ncol} columns "
            f"with q = {failed.q} (about 64 q^2 + N ncol + 8 q ncol + 24 N bytes)") from None
    if data.size and exact and np.isnan(scores).any():
        _check_codes(data, q)
    return scores


def _check_codes(data: np.ndarray, q: int) -> None:
    """Raises the ValueError that names the first code outside [0, q)."""
    low, high = data.min(), data.max()
    if low < 0 or high >= q:
        bad = np.argwhere((data < 0) | (data >= q))[0]
        raise ValueError(f"symbols: codes must lie in [0, q) = [0, {q}); found "
                         f"{data[tuple(bad)]} at row {bad[0]}, column {bad[1]}")


def _score_all(routine, method, codes, q, excluded, logflag, jobs, progress) -> np.ndarray:
    """Every pair's score, in one call or in `jobs` threads."""
    nrow, ncol = codes.shape
    _, tasks = plan(ncol, min(jobs, max(ncol, 1)))
    if len(tasks) <= 1:
        return _score_call(routine, method, codes, q, excluded, logflag)

    out = np.empty((ncol, ncol), dtype=np.float64, order="F")
    bar = None
    if nrow * ncol * (ncol + 1) / 2 >= _PROGRESS_CELLS or progress is True:
        bar = _progress_bar(len(tasks), progress)
    try:
        # Longest first, so the last tasks to start are short ones.
        ordered = sorted(tasks, key=Task.cost, reverse=True)
        buffers = threading.local()  # each worker's gather buffer, for this call only
        futures = [_pool(jobs).submit(_run_task, t, routine, method, codes, q, excluded,
                                      logflag, out, buffers) for t in ordered]
        try:
            for future in as_completed(futures):
                future.result()
                if bar is not None:
                    bar.update(1)
        except BaseException:
            for future in futures:  # stop what has not started; let the rest end
                future.cancel()
            for future in futures:
                if not future.cancelled():
                    future.exception()
            raise
    finally:
        if bar is not None:
            bar.close()
    return out
