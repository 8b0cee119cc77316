"""Where a routine's independent calls run: the executor interface, the
thread executor, and the pieces every executor shares (the core count, the
kept thread pools, the progress bar and its one threshold).

A routine hands an executor three things, in the spirit of a map and a
reduce: its inputs cut into named `Piece`s, the `Call`s (each a module-level
function with small arguments and the names of the pieces it reads), and
`place(index, result)`, which puts one call's result where it belongs. The
executor builds the pieces, runs every call as
``call.function(scratch, *call.args, *pieces)`` (scratch: a namespace the
function may keep buffers on, private to the thread that runs it), hands
each result to `place` and reports each failure by the call's `group` (the
input it served). It knows nothing of the library or of what the calls
compute. Two executors exist: `ThreadExecutor` (threads of this process;
the library releases the GIL during a call) and tolvanex.parallel.cluster's
`DaskExecutor` (a Dask cluster's workers), to the same bits.
"""

from __future__ import annotations

import sys
import threading
from concurrent.futures import ThreadPoolExecutor, as_completed
from dataclasses import dataclass
from typing import Any, Callable, Hashable, Mapping, Protocol, Sequence

import numpy as np

# The jobs rule itself sits with the bindings, which apply it too.
from .._bindings.controls import available_cores, thread_count  # noqa: F401
from .._bindings.convert import as_int

# Runs of at least this many elementary steps (a coupling run's pairs x
# rows; about one or two seconds of one core's work) show a progress bar
# when one is not asked for or refused explicitly.
PROGRESS_CELLS = 4e9


@dataclass(frozen=True)
class Piece:
    """One input block that calls read: ``build(*args)`` makes it (on this
    machine). `wire`, when given, is a narrower dtype that holds every value
    of the piece exactly; an executor that sends the piece to another
    process may send it in that dtype, and the calls must accept either.

    Examples
    --------
    >>> codes = np.zeros((4, 6), dtype=np.int32, order="F")
    >>> Piece(lambda a: a[:, 0:3], (codes,), wire=np.uint8).build(*(codes,)).shape
    (4, 3)
    """

    build: Callable[..., np.ndarray]
    args: tuple = ()
    wire: Any = None

    def value(self) -> np.ndarray:
        return self.build(*self.args)


@dataclass(frozen=True)
class Call:
    """One independent call: ``function(scratch, *args, *pieces)``, the
    pieces named by `pieces` in that order. `function` must be a
    module-level function (a cluster's workers import it by name). `group`
    names the input the call serves (its failure is reported under it);
    `cost` orders the calls, longest first.
    """

    function: Callable[..., Any]
    args: tuple
    pieces: tuple[Hashable, ...]
    group: int = 0
    cost: float = 0.0


class Executor(Protocol):
    """What a routine calls: `workers`, the number of calls that run at
    once (what plans are made for); `remote`, whether the pieces are sent
    to other processes (in their `wire` dtype, when they have one); and
    `run`."""

    workers: int
    remote: bool

    def run(self, pieces: Mapping[Hashable, Piece], calls: Sequence[Call],
            place: Callable[[int, Any], None], *, stop_on_error: bool = True,
            progress: bool | None = None, cells: float = 0.0,
            name: str = "calls") -> dict[int, BaseException]:
        """Runs every call, hands each result to place(index in `calls`,
        result), and returns {group: first exception} of the failed calls.
        With stop_on_error the first failure is raised instead, after the
        calls not started are dropped and the running ones have ended."""
        ...


def plan_width(jobs, cluster_threads: int) -> int:
    """The number of calls a plan for a cluster is made for: jobs when it is
    above 1, else (1, the default, or -1) all of the cluster's threads (the
    rule in tolvanex.parallel).

    Examples
    --------
    >>> plan_width(1, 12), plan_width(-1, 12), plan_width(4, 12)
    (12, 12, 4)
    """
    jobs = as_int(jobs, "jobs", -1)
    if jobs == 0:
        raise ValueError("jobs: a positive thread count or -1 (every core) expected")
    return jobs if jobs > 1 else max(1, cluster_threads)


_pools: dict[int, ThreadPoolExecutor] = {}
_pools_lock = threading.Lock()


def thread_pool(workers: int) -> ThreadPoolExecutor:
    """A pool of `workers` threads, kept for later runs (starting fresh
    threads on every call costs a noticeable part of a short run). The tasks
    run in it never wait on other tasks of a pool."""
    with _pools_lock:
        pool = _pools.get(workers)
        if pool is None:
            pool = _pools[workers] = ThreadPoolExecutor(
                max_workers=workers, thread_name_prefix="tolvanex")
        return pool


def settle(futures) -> None:
    """After a failure: cancels the pool's tasks that have not started and
    waits for the running ones to end, so that none still writes into an
    output the caller is about to drop."""
    for future in futures:
        future.cancel()
    for future in futures:
        if not future.cancelled():
            future.exception()


def progress_bar(total: int, wanted: bool | None, cells: float = 0.0,
                 desc: str = "tolvanex", unit: str = "call"):
    """A tqdm bar of `total` steps on standard error, or None: always when
    wanted is True (and tqdm is installed), never when False; when None,
    for runs of at least PROGRESS_CELLS cells while standard error is a
    terminal."""
    if wanted is False or total <= 0:
        return None
    if wanted is None and not (cells >= PROGRESS_CELLS and sys.stderr.isatty()):
        return None
    try:
        from tqdm import tqdm
    except ImportError:
        return None
    return tqdm(total=total, unit=unit, desc=desc, leave=False, file=sys.stderr)


class _Once:
    """A piece built on first use, once, whichever thread asks first."""

    __slots__ = ("piece", "lock", "value", "ready")

    def __init__(self, piece: Piece) -> None:
        self.piece, self.lock, self.value, self.ready = piece, threading.Lock(), None, False

    def get(self) -> np.ndarray:
        if not self.ready:
            with self.lock:  # the builder never waits on anything else
                if not self.ready:
                    self.value = self.piece.value()
                    self.ready = True
        return self.value


@dataclass
class ThreadExecutor:
    """Runs the calls in `workers` threads of this process (one: on the
    calling thread), longest first.

    Examples
    --------
    >>> def double(scratch, k, piece):
    ...     return 2 * piece + k
    >>> out = {}
    >>> ThreadExecutor(2).run({"x": Piece(np.arange, (3,))},
    ...                       [Call(double, (k,), ("x",)) for k in range(3)],
    ...                       out.__setitem__)
    {}
    >>> out[2].tolist()
    [2, 4, 6]
    """

    workers: int = 1
    remote = False  # the calls read the caller's own arrays

    def run(self, pieces: Mapping[Hashable, Piece], calls: Sequence[Call],
            place: Callable[[int, Any], None], *, stop_on_error: bool = True,
            progress: bool | None = None, cells: float = 0.0,
            name: str = "calls") -> dict[int, BaseException]:
        order = sorted(range(len(calls)), key=lambda i: -calls[i].cost)  # stable
        failed: dict[int, BaseException] = {}
        scratch = threading.local()  # each thread's buffers, for this run only

        if self.workers <= 1 or len(calls) <= 1:
            built = {key: piece.value() for key, piece in pieces.items()}
            for i in order:  # on the calling thread
                call = calls[i]
                try:
                    place(i, call.function(scratch, *call.args,
                                           *[built[p] for p in call.pieces]))
                except Exception as error:
                    if stop_on_error:
                        raise
                    failed.setdefault(call.group, error)
            return failed

        pool = thread_pool(self.workers)
        # Each piece is built by the first call that needs it (in parallel
        # with the other threads' pieces; a view costs nothing, a gathered
        # copy is made once) and kept for the run.
        built = {key: _Once(piece) for key, piece in pieces.items()}

        def run_one(i: int) -> None:
            call = calls[i]
            place(i, call.function(scratch, *call.args, *[built[p].get() for p in call.pieces]))

        bar = progress_bar(len(calls), progress, cells, name)
        try:
            futures = {pool.submit(run_one, i): calls[i].group for i in order}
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
        return failed
