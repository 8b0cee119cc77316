"""Running a routine's independent calls on a Dask cluster
(dask.distributed): `DaskExecutor`, the cluster behind the executor
interface of tolvanex.parallel.executors, and `connect`.

This is the only module of the package that imports Dask, and only when a
client is used: the threaded paths never load it.

The workers need the package. Each call is a module-level function of the
routine module that made it (tolvanex.routines.coupling, tolvanex.routines.network), which
Dask sends by reference: a worker imports ``tolvanex`` itself and loads its
own libTolvanex. So install the same tolvanex (the same version, built for
the workers' machines) into the Python environment the workers run in, or
start the workers (``dask worker tcp://scheduler:8786``, ``dask-worker``)
from the environment that has it, e.g. ``venv/bin/dask worker ...`` of the
venv tolvanex was installed into. A stock ``dask worker`` of the system's
Python does not see a package installed in a venv; and ``client.upload_file``
of the package's files is not enough, as the package carries a compiled
library. A source checkout serves as well when every worker has it on its
PYTHONPATH and finds the library (TOLVANEX_LIBRARY). When the workers
cannot import the package or load the library, the routine raises
`WorkerImportError` saying so.

How the data travels: each input piece (a column block of an alignment, as
bytes when its values fit; a row block of an eigenvector matrix) becomes one
small task of the graph whose argument is the piece itself, and each call is
a task that depends on its pieces; all of them go to the scheduler as one
graph. So the client sends every piece once, a piece reaches one worker
inside its task and from there only the workers whose calls read it, and a
call sends back only its own result.

A lost worker costs time, not the result: every input of a call is part of
the graph, so when a worker dies (even by SIGKILL) the scheduler rebuilds
whatever it held from the task definitions and reruns its calls elsewhere
(Dask gives up on a call only when it was running on
distributed.scheduler.allowed-failures + 1 workers that died, and raises
KilledWorker). What the client does:

* It judges a call by what it received, not by the future's state at some
  later moment: a result, once gathered, is placed even when the worker
  that computed it dies right after (its future then turns "lost" and is
  recomputed, which the client no longer waits for); a future that turned
  "lost" or "pending" between two looks is simply waited for again.
* A call cancelled on the cluster without the client asking (the scheduler
  forgot a task it could not rebuild) is resubmitted under a new key with
  its pieces sent again, up to `retries` times; only then is it an error.
* The time a lost worker costs can reach Dask's connect timeout
  (distributed.comm.timeouts.connect, 30 s by default): a worker that was
  already fetching a piece from the one that died keeps trying to reach it
  that long before it asks the scheduler where else the piece is.

When the client loses its scheduler, it is left waiting for results that
will never come; so the wait is made in short slices, and a client that has
not been connected for Dask's connect timeout raises ConnectionError.
"""

from __future__ import annotations

import time
import uuid
import warnings
from dataclasses import dataclass
from typing import Any, Callable, Hashable, Mapping, Sequence

import numpy as np

from .._bindings import library as _library
from .executors import Call, Piece, plan_width, progress_bar

# How often the wait for results looks at the client's connection, seconds.
_POLL = 0.5

# The package whose import the workers need (this module's own).
_PACKAGE = __name__.split(".")[0]


class WorkerImportError(RuntimeError):
    """The cluster's workers cannot import the tolvanex package or load its
    library (see this module's text for how workers get the package)."""


def connect(address: str, timeout=None):
    """A distributed.Client of the scheduler at `address`.

    Parameters
    ----------
    address : str
        "tcp://host:8786" or "host:8786".
    timeout : float or str, optional
        Seconds, or a Dask duration such as "10s"; by default Dask's
        distributed.comm.timeouts.connect (30 s unless configured).

    Returns
    -------
    distributed.Client

    Raises
    ------
    ConnectionError
        The scheduler cannot be reached within the timeout.

    Examples
    --------
    >>> client = connect("tcp://127.0.0.1:8786")  # doctest: +SKIP
    """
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


def _piece_value(data: np.ndarray) -> np.ndarray:
    """A piece as its task's result: the data as sent. A task of its own,
    so that the scheduler can rebuild it on another worker."""
    return data


@dataclass(frozen=True)
class _Remote:
    """A call's function and small arguments, one opaque object in the
    graph (so that Dask does not look into the arguments for keys)."""

    function: Callable[..., Any]
    args: tuple


class _Scratch:
    """A call's scratch namespace on a worker (fresh for every call)."""


def _call_on_worker(remote: _Remote, *pieces: np.ndarray):
    """Runs one call on a worker; a worker that cannot load the library
    says so by WorkerImportError (a worker that cannot import the package
    never gets here: the task itself fails to load)."""
    try:
        _library.load()
    except OSError as error:
        raise WorkerImportError(f"a Dask worker cannot load libTolvanex: {error}") from None
    return remote.function(_Scratch(), *remote.args, *pieces)


def _environment_error(error: BaseException) -> WorkerImportError | None:
    """The WorkerImportError that a call's error stands for, if any: the
    worker could not import this package (or load its library)."""
    if isinstance(error, WorkerImportError):
        return error
    if isinstance(error, ImportError):
        name = getattr(error, "name", None) or ""
        if name.split(".")[0] == _PACKAGE or f"'{_PACKAGE}" in str(error):
            return WorkerImportError(
                f"the Dask workers cannot import the {_PACKAGE} package ({type(error).__name__}: "
                f"{error}); install the same {_PACKAGE} into the workers' Python environment "
                f"or start the workers from the environment that has it (see {__name__})")
    return None


class DaskExecutor:
    """The calls of a routine as tasks of a Dask cluster.

    Parameters
    ----------
    client : distributed.Client
    jobs : int
        What the plans are made for, by the rule of tolvanex.parallel: jobs
        calls when above 1, else (1, -1) all of the cluster's threads now.
    retries : int
        How often a call cancelled on the cluster is resubmitted.

    Raises
    ------
    ConnectionError
        The client has lost its scheduler.
    ValueError
        jobs is 0, below -1 or not an integer.

    Examples
    --------
    >>> executor = DaskExecutor(client)  # doctest: +SKIP
    >>> executor.run(pieces, calls, place)  # doctest: +SKIP
    {}
    """

    remote = True  # pieces travel to the workers, in their wire dtype

    def __init__(self, client, jobs=1, retries: int = 3) -> None:
        plan_width(jobs, 1)  # jobs is checked before the cluster is asked
        if client.status != "running":
            raise _lost_scheduler(client)
        try:
            threads = cluster_threads(client)
        except OSError:
            raise _lost_scheduler(client) from None
        self.client = client
        self.workers = plan_width(jobs, threads)
        self.retries = retries

    def run(self, pieces: Mapping[Hashable, Piece], calls: Sequence[Call],
            place: Callable[[int, Any], None], *, stop_on_error: bool = True,
            progress: bool | None = None, cells: float = 0.0,
            name: str = "calls") -> dict[int, BaseException]:
        """As tolvanex.parallel.executors.Executor.run; raises
        ConnectionError when the scheduler is lost and WorkerImportError
        when the workers cannot import the package; cancels what it
        submitted when interrupted."""
        client = self.client
        if client.status != "running":
            raise _lost_scheduler(client)
        run = f"{name}-{uuid.uuid4().hex[:12]}"
        order = sorted(range(len(calls)), key=lambda i: -calls[i].cost)
        rank = {i: len(calls) - r for r, i in enumerate(order)}  # longest first
        numbers = {key: j for j, key in enumerate(pieces)}
        failed: dict[int, BaseException] = {}
        tries = dict.fromkeys(range(len(calls)), 0)

        def submit(indices) -> dict:
            """One graph of the calls and the pieces they read; {future: call index}."""
            graph: dict[str, tuple] = {}
            priority: dict[str, int] = {}
            keys = {}
            for i in indices:
                call, attempt = calls[i], tries[i]
                suffix = f"-{attempt}" if attempt else ""
                names = []
                for p in call.pieces:
                    key = f"tolvanex-input-{run}-{numbers[p]}{suffix}"
                    if key not in graph:
                        data = pieces[p].value()
                        if pieces[p].wire is not None:
                            data = data.astype(pieces[p].wire)
                        graph[key] = (_piece_value, data)
                        priority[key] = len(calls) + 1
                    names.append(key)
                key = f"tolvanex-{run}-{i}{suffix}"
                graph[key] = (_call_on_worker, _Remote(call.function, call.args), *names)
                priority[key] = rank[i]
                keys[key] = i
            if not keys:
                return {}
            from dask.highlevelgraph import HighLevelGraph, MaterializedLayer
            layer = MaterializedLayer(graph, annotations={"priority": priority.__getitem__})
            dsk = HighLevelGraph({run: layer}, {run: set()})
            with warnings.catch_warnings():
                # The pieces belong in the graph (so that a lost worker's
                # share can be rebuilt), large or not.
                warnings.filterwarnings("ignore", message="Large object of size")
                futures = client.get(dsk, list(keys), sync=False)
            return {future: keys[future.key] for future in futures}

        bar = progress_bar(len(calls), progress, cells, name)
        futures = submit(order)
        try:
            self._collect(futures, calls, place, failed, stop_on_error, tries, submit, bar)
        finally:
            if bar is not None:
                bar.close()
        return failed

    def _collect(self, futures: dict, calls, place, failed, stop_on_error, tries, submit,
                 bar) -> None:
        """Waits for every future, in short slices, places each result as it
        comes (fetched in batches) and releases its future; resubmits calls
        cancelled on the cluster. Raises ConnectionError when the client has
        been disconnected for longer than the connect timeout (at once when
        it has closed); cancels what is left on any exception."""
        from distributed import wait

        client = self.client
        limit = _connect_timeout()
        unreachable_since = None
        try:
            while futures:
                try:
                    wait(list(futures), timeout=_POLL, return_when="FIRST_COMPLETED")
                except Exception:  # noqa: BLE001 - a timeout, or a cancelled future: seen below
                    pass
                if client.status != "running":
                    # Reconnecting ("connecting") may succeed within the
                    # timeout; a closed client never will.
                    now = time.monotonic()
                    unreachable_since = unreachable_since or now
                    if client.status not in ("connecting", "newly-created") \
                            or now - unreachable_since > limit:
                        raise _lost_scheduler(client)
                    time.sleep(_POLL / 5)
                    continue
                unreachable_since = None
                # One look at each future's state; a future seen "finished"
                # is placed from what the gather brings, whatever its state
                # turns to afterwards.
                states = {future: future.status for future in futures if future.done()}
                finished = {future.key: future for future, state in states.items()
                            if state == "finished"}
                values = client.gather(finished, errors="skip") if finished else {}
                again = []
                for future, state in states.items():
                    i = futures[future]
                    value = values.get(future.key)
                    if value is not None:
                        place(i, value)
                    elif state == "error" or future.status == "error":
                        error = future.exception()
                        environment = _environment_error(error)
                        if environment is not None:
                            raise environment from None
                        if stop_on_error:
                            raise error
                        failed.setdefault(calls[i].group, error)
                    elif future.status == "cancelled":
                        tries[i] += 1
                        if tries[i] > self.retries:
                            error = RuntimeError(
                                f"a call was cancelled on the cluster {tries[i]} times "
                                f"({future.key})")
                            if stop_on_error:
                                raise error
                            failed.setdefault(calls[i].group, error)
                        else:
                            again.append(i)
                    else:  # lost, or recomputing: wait for it again
                        continue
                    del futures[future]
                    future.release()
                    if bar is not None and i not in again:
                        bar.update(1)
                if again:
                    futures.update(submit(again))
        except BaseException:
            if client.status == "running" and futures:
                client.cancel(list(futures))
            raise
