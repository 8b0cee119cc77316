"""mutual_information on a Dask cluster against one call: a LocalCluster of
worker processes on loopback, a worker killed by SIGKILL in the middle of a
run, a client whose scheduler dies while it waits, workers that cannot
import the package, and the client's handling of futures that turn lost or
cancelled (on a stand-in client that computes the graph itself).

The worker processes import tolvanex from PYTHONPATH and find the library
through TOLVANEX_LIBRARY, both inherited from the test's environment."""

import logging
import os
import pathlib
import signal
import subprocess
import sys
import threading
import time

import dask
import numpy as np
import pytest
from distributed import Client, LocalCluster, WorkerPlugin

import tolvanex
from tolvanex.parallel import planner
from tolvanex.parallel.costs import COUPLING
from conftest import LOOPBACK_CLUSTER, needs, same_bits
from tolvanex.parallel.cluster import WorkerImportError
from test_coupling import ROUTINES, direct_scores, symbol_matrix

pytestmark = needs(*ROUTINES.values())

CLUSTER = dict(LOOPBACK_CLUSTER, n_workers=3, silence_logs=logging.CRITICAL)


@pytest.fixture(scope="module")
def client():
    with LocalCluster(**CLUSTER) as cluster, Client(cluster) as c:
        yield c


@pytest.mark.parametrize("method, q, g, log", [
    ("ormi", 21, 0, False), ("sumi", 21, 1, True), ("esmi", 21, 2, False),
    ("demi", 21, 1, True),
    ("sumi", 300, 3, False),  # q > 256: the columns travel as int32
    ("ormi", 5, 0, True),
])
def test_cluster_equals_one_call(client, direct, rng, method, q, g, log):
    symbols = symbol_matrix(rng, 150, 64, q, g)
    expected = direct_scores(direct, method, symbols, q, g, log)
    # planned for the cluster's 3 threads, and finer (several calls per worker)
    assert len(planner.plan(64, 3, COUPLING)[1]) == 3
    assert len(planner.plan(64, 9, COUPLING)[1]) >= 7
    for jobs in (1, 9):
        got = tolvanex.mutual_information(symbols, q, excluded=g, method=method, log=log,
                                          jobs=jobs, client=client)
        assert same_bits(got, expected), jobs


def test_cluster_names_a_bad_code_before_sending_bytes(client):
    # As a byte 260 would wrap to 4, a valid code: the codes are checked
    # before they are narrowed.
    symbols = np.zeros((30, 12), dtype=np.int32)
    symbols[7, 9] = 260
    with pytest.raises(ValueError, match="found 260 at row 7, column 9"):
        tolvanex.mutual_information(symbols, 21, client=client)


def test_many_on_cluster_and_threads_in_input_order(client, direct, rng):
    big = symbol_matrix(rng, 400, 90, 21, 1)      # split across the workers
    small = [symbol_matrix(rng, 60, n, 21, 1) for n in (5, 17, 2)]
    bad = symbol_matrix(rng, 40, 6, 21, 1)
    bad[3, 2] = 99
    alignments = [small[0], big, bad, small[1], np.zeros((10, 3), np.float64), small[2]]
    names = ["a.fasta", "big.fasta", "bad.fasta", "b.fasta", "float.fasta", "c.fasta"]
    expected = {k: direct_scores(direct, "sumi", alignments[k], 21, 1, False)
                for k in (0, 1, 3, 5)}
    for where in (dict(client=client), dict(jobs=4)):
        with pytest.raises(tolvanex.BatchError) as caught:
            tolvanex.mutual_information_many(alignments, 21, excluded=1, method="sumi",
                                             names=names, **where)
        error = caught.value
        assert [(k, name) for k, name, _ in error.failures] == [(2, "bad.fasta"),
                                                               (4, "float.fasta")]
        assert "bad.fasta: ValueError: symbols: codes must lie" in str(error)
        assert "found 99 at row 3, column 2" in str(error)
        assert error.results[2] is None and error.results[4] is None
        for k, scores in expected.items():
            assert same_bits(error.results[k], scores), (where, k)
    good = [alignments[k] for k in (0, 1, 3, 5)]
    for where in (dict(client=client), dict(jobs=3), dict()):
        results = tolvanex.mutual_information_many(good, 21, excluded=1, method="sumi", **where)
        assert all(same_bits(r, expected[k]) for r, k in zip(results, (0, 1, 3, 5)))


def test_killed_worker_costs_time_not_the_result(direct, rng, tmp_path):
    marker = str(tmp_path / "killed")

    class KillOnThirdCall(WorkerPlugin):
        """Kills its worker process (SIGKILL) as it starts its third call,
        once in the whole cluster: by then the worker holds blocks and
        results that the others need."""

        def setup(self, worker):
            self.started = 0

        def transition(self, key, start, finish, **kwargs):
            if finish != "executing" or "tolvanex-pairs" not in str(key):
                return
            self.started += 1
            if self.started == 3:
                try:
                    fd = os.open(marker, os.O_CREAT | os.O_EXCL | os.O_WRONLY)
                except FileExistsError:
                    return
                os.write(fd, str(os.getpid()).encode())
                os.close(fd)
                os.kill(os.getpid(), signal.SIGKILL)

    symbols = symbol_matrix(rng, 3000, 120, 21, 1)
    expected = direct_scores(direct, "esmi", symbols, 21, 1, False)
    # A worker that was fetching a block from the killed one retries the
    # connection for Dask's connect timeout before it asks where else the
    # block is (30 s by default; the workers inherit this setting).
    with dask.config.set({"distributed.comm.timeouts.connect": "5s"}), \
            LocalCluster(**CLUSTER) as cluster, Client(cluster) as c:
        c.register_worker_plugin(KillOnThirdCall(), name="kill-on-third-call")
        got = tolvanex.mutual_information(symbols, 21, excluded=1, method="esmi", jobs=9,
                                          client=c)
        assert os.path.exists(marker), "no worker was killed during the run"
        killed = int(open(marker).read())
        with pytest.raises(ProcessLookupError):
            os.kill(killed, 0)
    assert same_bits(got, expected)


def test_lost_scheduler_raises_instead_of_hanging(rng, tmp_path):
    scheduler_file = tmp_path / "scheduler.json"
    scheduler = subprocess.Popen(
        [sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
         "--port", "0", "--no-dashboard", "--dashboard-address", "127.0.0.1:0",
         "--scheduler-file", str(scheduler_file)],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 20
        while not scheduler_file.exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        assert scheduler_file.exists(), "the scheduler did not start"
        with dask.config.set({"distributed.comm.timeouts.connect": "2s"}):
            c = Client(scheduler_file=str(scheduler_file), timeout="2s")
            outcome = {}

            def score():  # no workers: the tasks wait for ever unless told
                try:
                    tolvanex.mutual_information(symbol_matrix(rng, 50, 40, 21, 1), 21,
                                                excluded=1, method="sumi", client=c)
                except Exception as error:  # noqa: BLE001 - the outcome is checked below
                    outcome["error"] = error

            worker = threading.Thread(target=score)
            worker.start()
            time.sleep(1.0)
            assert worker.is_alive()
            lost_at = time.monotonic()
            scheduler.kill()
            worker.join(30)
            assert not worker.is_alive(), "the client hung after losing its scheduler"
            assert time.monotonic() - lost_at < 20
            assert isinstance(outcome.get("error"), ConnectionError), outcome
            assert "Dask scheduler" in str(outcome["error"])
            with pytest.raises(ConnectionError, match="cannot be reached"):
                tolvanex.mutual_information(np.zeros((4, 3), np.int32), 21, client=c)
            while c.status != "closed" and time.monotonic() - lost_at < 20:
                time.sleep(0.1)  # the client gives up reconnecting and closes
    finally:
        scheduler.kill()
        scheduler.wait()


def test_connect_names_an_unreachable_scheduler():
    from tolvanex.parallel.cluster import connect
    start = time.monotonic()
    with pytest.raises(ConnectionError, match="cannot reach the Dask scheduler at tcp://127.0.0.1:9"):
        connect("tcp://127.0.0.1:9", timeout="1s")  # the discard port: nothing listens
    assert time.monotonic() - start < 15


def test_command_line_scores_on_the_cluster(client, tmp_path):
    from tolvanex import cli
    from conftest import REPO

    alignment = REPO / "data" / "fn3_seed.sto"
    out = tmp_path / "scores.npy"
    assert cli.main(["mi", str(alignment), "--scheduler", client.scheduler.address,
                     "--method", "esmi", "--top", "0", "-o", str(out)]) == 0
    codes = tolvanex.encode(tolvanex.read_alignment(alignment)[1])
    assert same_bits(np.load(out), tolvanex.mutual_information(
        codes, tolvanex.Q, excluded=tolvanex.EXCLUDED, method="esmi"))


# ------------------------------------------- the client's view of its futures

class ScriptedFuture:
    """A future whose state is `first` when first looked at and `later`
    afterwards (a worker lost between two looks)."""

    def __init__(self, key, value, first, later):
        self.key, self.value, self.first, self.later = key, value, first, later
        self.looks = 0
        self.released = False

    @property
    def status(self):
        self.looks += 1
        assert self.looks < 50, f"{self.key} is looked at again and again"  # no endless wait
        return self.first if self.looks == 1 else self.later

    def done(self):
        return self.first in ("finished", "error", "cancelled")

    def exception(self):
        return self.value

    def release(self):
        self.released = True


class ScriptedClient:
    """Computes each submitted graph in this process (dask.get) and hands
    back ScriptedFutures whose states `script(key)` gives."""

    status = "running"

    def __init__(self, script):
        self.script = script
        self.graphs = []
        self.scheduler = type("Scheduler", (), {"address": "tcp://scripted:0"})()

    def nthreads(self):
        return {"tcp://a:1": 2, "tcp://b:1": 2}

    def get(self, dsk, keys, sync=False):
        self.graphs.append(list(keys))
        values = dask.get(dsk, list(keys))
        return [ScriptedFuture(key, value, *self.script(key)) for key, value in zip(keys, values)]

    def gather(self, futures, errors="raise"):
        assert errors == "skip"
        return {key: future.value for key, future in futures.items()}

    def cancel(self, futures):
        pass


def call_number(key):
    """(call index, resubmission) of a call key tolvanex-<name>-<run>-<i>[-<try>]."""
    parts = key.split("-")
    return (int(parts[3]), int(parts[4])) if len(parts) > 4 else (int(parts[3]), 0)


def test_a_gathered_result_counts_even_when_its_future_turns_lost(direct, rng, monkeypatch):
    """The first call's future is "finished" when looked at and "lost" from
    then on (its worker died after the result came): the result is placed,
    not reported as a cancelled task. The second call's first submission is
    cancelled on the cluster: it is resubmitted, alone, under a new key."""
    import distributed
    monkeypatch.setattr(distributed, "wait", lambda *args, **kwargs: None)

    def script(key):
        number = call_number(key)
        if number == (0, 0):
            return "finished", "lost"
        if number == (1, 0):
            return "cancelled", "cancelled"
        return "finished", "finished"

    client = ScriptedClient(script)
    symbols = symbol_matrix(rng, 200, 40, 21, 1)
    got = tolvanex.mutual_information(symbols, 21, excluded=1, method="sumi", jobs=4,
                                      client=client)
    assert same_bits(got, direct_scores(direct, "sumi", symbols, 21, 1, False))
    first, *again = client.graphs
    assert len(first) > 2 and [[call_number(k) for k in keys] for keys in again] == [[(1, 1)]]


def test_a_call_cancelled_again_and_again_is_an_error(rng, monkeypatch):
    import distributed
    monkeypatch.setattr(distributed, "wait", lambda *args, **kwargs: None)
    client = ScriptedClient(lambda key: ("cancelled", "cancelled") if call_number(key)[0] == 2
                            else ("finished", "finished"))
    with pytest.raises(RuntimeError, match=r"cancelled on the cluster 4 times \(tolvanex-pairs-"):
        tolvanex.mutual_information(symbol_matrix(rng, 50, 40, 21, 1), 21, excluded=1,
                                    method="sumi", jobs=4, client=client)
    assert len(client.graphs) == 4  # the first submission and three more


# ---------------------------------------------- workers without the package

SYSTEM_PYTHON = "/usr/bin/python3"  # Debian's, with python3-distributed


def stock_worker(address, env):
    """A `dask worker` process of its own, outside this test's environment."""
    return subprocess.Popen(
        [env.pop("PYTHON"), "-m", "distributed.cli.dask_worker", address, "--nthreads", "1",
         "--no-dashboard", "--host", "127.0.0.1"],
        env=env, cwd="/", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def test_workers_without_the_package_or_the_library_are_named(rng):
    clean = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "TOLVANEX_LIBRARY")}
    if subprocess.run([SYSTEM_PYTHON, "-c", "import tolvanex"], env=clean, cwd="/",
                      capture_output=True).returncode == 0:
        pytest.skip(f"{SYSTEM_PYTHON} imports tolvanex wherever it runs")
    package = str(pathlib.Path(tolvanex.__file__).resolve().parents[1])
    cases = [
        # the package, but a library path that leads nowhere
        (dict(clean, PYTHON=sys.executable, PYTHONPATH=package,
              TOLVANEX_LIBRARY="/nonexistent/libTolvanex.so"),
         "a Dask worker cannot load libTolvanex: TOLVANEX_LIBRARY='/nonexistent/"),
        # a stock worker of the system's Python, which has no tolvanex
        (dict(clean, PYTHON=SYSTEM_PYTHON),
         r"the Dask workers cannot import the tolvanex package \(ModuleNotFoundError: "
         r"No module named 'tolvanex'\); install the same tolvanex into the workers'"),
    ]
    symbols = symbol_matrix(rng, 40, 30, 21, 1)
    v = np.linalg.qr(rng.normal(size=(60, 60)))[0]
    with LocalCluster(**dict(CLUSTER, n_workers=0)) as cluster, Client(cluster) as c:
        for env, message in cases:
            worker = stock_worker(cluster.scheduler_address, env)
            try:
                c.wait_for_workers(1, timeout=30)
                with pytest.raises(WorkerImportError, match=message):
                    tolvanex.mutual_information(symbols, 21, excluded=1, method="sumi", client=c)
                with pytest.raises(WorkerImportError, match=message):
                    tolvanex.pseudo_inverse(v, np.arange(1.0, 61.0), client=c)
            finally:
                worker.kill()
                worker.wait()
            deadline = time.monotonic() + 20
            while c.scheduler_info()["workers"] and time.monotonic() < deadline:
                time.sleep(0.05)
