"""pseudo_inverse(jobs=K) and pseudo_inverse(client=...) against one direct
invHess call, bit for bit: row blocks, chunks of positions and the copy-out
of owned block pairs must reproduce every element's ordered sum."""

import logging
import os
import pathlib
import signal

import numpy as np
import pytest

import tolvanex
from conftest import LOOPBACK_CLUSTER, needs, same_bits
from tolvanex._bindings import library as _library
from tolvanex.parallel.costs import InversionCost
from tolvanex.parallel.executors import ThreadExecutor, available_cores
from tolvanex.parallel.planner import pairs_cover, plan, plane_cover
from tolvanex.routines import network


def one_call(direct, v1, lam, mode_list, skip, v2):
    """invHess once on all rows: the oracle."""
    n = v1.shape[0]
    out = np.zeros((n, n), order="F")
    direct("invHess", direct.i(n), out, np.asfortranarray(v1), mode_list.astype(np.int32),
           np.ascontiguousarray(lam), direct.i(skip), np.asfortranarray(v2))
    return out


def problem(rng, n, modes, distinct):
    """Eigenvector-like inputs of order n: V1, V2 (V1 itself unless
    distinct), eigenvalues with a zero among them (an infinity and NaNs
    follow, also in the padding rows of each call) and 0-based modes."""
    v1 = np.asfortranarray(rng.normal(size=(n, n)))
    v2 = np.asfortranarray(rng.normal(size=(n, n))) if distinct else v1
    lam = rng.uniform(0.5, 4.0, n) * rng.choice([-1.0, 1.0], n)
    lam[n // 2] = 0.0
    chosen = {"ascending": np.arange(n), "permuted": rng.permutation(n),
              "repeated": rng.integers(0, n // 3, n)}[modes]
    return v1, v2, lam, chosen


def split_sums(v1, v2, lam, chosen, skip, run):
    """The used positions' columns and eigenvalues, handed to `run`."""
    columns = chosen[skip:].astype(np.intp)
    return run(columns, np.ascontiguousarray(lam[skip:]))


# n not divisible by the block counts; unions of 41-68 rows (padded to a
# multiple of four), so skip 0 gives two or more full chunks and a partial
# one, skip 70 fewer positions than one chunk, skip n-1 a single position.
COVERS = [
    ("plane of order 2", lambda n: plane_cover(n, 2), 97),
    ("plane of order 3", lambda n: plane_cover(n, 3), 101),
    ("pairs of 3 blocks", lambda n: pairs_cover(n, 3), 100),
]
CASES = [
    (0, "ascending", False), (6, "permuted", True), (70, "repeated", True),
    (0, "repeated", False), (6, "ascending", True), (-1, "permuted", True),
]


@needs("invHess")
@pytest.mark.parametrize("cover, build, n", COVERS, ids=[c[0] for c in COVERS])
def test_threaded_covers_equal_one_call(direct, rng, cover, build, n):
    tasks = build(n)
    for skip, modes, distinct in CASES:
        skip = n - 1 if skip < 0 else skip
        v1, v2, lam, chosen = problem(rng, n, modes, distinct)
        expected = one_call(direct, v1, lam, chosen + 1, skip, v2)
        got = split_sums(v1, v2, lam, chosen, skip, lambda c, l: network._split_sums(
            ThreadExecutor(3), tasks, v1, v2, c, l, InversionCost(l.size)))
        assert same_bits(got, expected), (cover, skip, modes, distinct)


@needs("invHess")
@pytest.mark.parametrize("n, jobs, skip, modes", [
    (150, 3, 6, "permuted"),    # pairs of 3 blocks
    (301, 4, 0, "repeated"),    # pairs of 3 blocks of 101, 100, 100
    (500, -1, 113, "permuted"),  # a plane, or pairs on fewer cores
])
def test_jobs_equal_one_call(direct, rng, n, jobs, skip, modes):
    workers = available_cores() if jobs == -1 else jobs
    assert len(plan(n, max(workers, 2), InversionCost(n - skip))[1]) > 1  # the split is taken
    v1, v2, lam, chosen = problem(rng, n, modes, distinct=True)
    expected = one_call(direct, v1, lam, chosen + 1, skip, v2)
    got = tolvanex.pseudo_inverse(v1, lam, modes=chosen, skip=skip, right=v2, jobs=jobs)
    assert same_bits(got, expected)
    assert same_bits(got, got.T)  # (j, i) receives the terms of (i, j)
    assert not tolvanex.pseudo_inverse(v1, lam, skip=n, jobs=jobs).any()


@pytest.mark.parametrize("kwargs, message", [
    ({"jobs": 0}, "jobs: a positive thread count"),
    ({"jobs": -2}, "jobs: must be at least -1"),
    ({"jobs": 0, "client": object()}, "jobs: a positive thread count"),  # before the client
    ({"jobs": "2", "client": object()}, "jobs: an integer"),
])
def test_jobs_and_client_errors(kwargs, message):
    with pytest.raises(ValueError, match=message):
        tolvanex.pseudo_inverse(np.eye(3), np.ones(3), **kwargs)


@pytest.fixture(scope="module")
def client():
    """Two worker processes on the loopback, one thread each. They load the
    package and the library this process uses."""
    distributed = pytest.importorskip("distributed")
    saved = {k: os.environ.get(k) for k in ("PYTHONPATH", _library.ENV_VAR)}
    package_dir = str(pathlib.Path(tolvanex.__file__).resolve().parents[1])
    os.environ["PYTHONPATH"] = os.pathsep.join(p for p in (package_dir, saved["PYTHONPATH"]) if p)
    os.environ[_library.ENV_VAR] = tolvanex.library_path()
    cluster = distributed.LocalCluster(**LOOPBACK_CLUSTER, n_workers=2,
                                       silence_logs=logging.CRITICAL)
    connected = distributed.Client(cluster, timeout=30)
    yield connected
    connected.close()
    cluster.close()
    for key, value in saved.items():
        if value is None:
            os.environ.pop(key, None)
        else:
            os.environ[key] = value


@needs("invHess")
@pytest.mark.parametrize("cover, build, n, skip, modes, distinct", [
    ("plane of order 2", lambda n: plane_cover(n, 2), 97, 6, "permuted", True),
    ("plane of order 3", lambda n: plane_cover(n, 3), 101, 0, "repeated", True),
    ("pairs of 3 blocks", lambda n: pairs_cover(n, 3), 100, 70, "ascending", False),
], ids=lambda c: c if isinstance(c, str) else None)
def test_cluster_covers_equal_one_call(direct, rng, client, cover, build, n, skip, modes,
                                       distinct):
    from tolvanex.parallel.cluster import DaskExecutor
    v1, v2, lam, chosen = problem(rng, n, modes, distinct)
    expected = one_call(direct, v1, lam, chosen + 1, skip, v2)
    got = split_sums(v1, v2, lam, chosen, skip, lambda c, l: network._split_sums(
        DaskExecutor(client), build(n), v1, v2, c, l, InversionCost(l.size)))
    assert same_bits(got, expected)


@needs("invHess")
def test_client_equals_one_call(direct, rng, client):
    n, skip = 150, 6
    v1, v2, lam, chosen = problem(rng, n, "permuted", distinct=True)
    expected = one_call(direct, v1, lam, chosen + 1, skip, v2)
    # planned for the cluster's two threads, and for jobs=5 calls at once
    for jobs in (1, 5):
        got = tolvanex.pseudo_inverse(v1, lam, modes=chosen, skip=skip, right=v2, jobs=jobs,
                                      client=client)
        assert same_bits(got, expected), jobs


class KillOnSecondTask:
    """A worker plugin: kills its worker process (SIGKILL) as it starts its
    second pseudo-inverse task, once in the whole cluster (the marker file
    says whether it has)."""

    def __init__(self, marker):
        self.marker = marker

    def setup(self, worker):
        self.started = 0

    def transition(self, key, start, finish, **kwargs):
        if finish != "executing" or "tolvanex-rows" not in str(key):
            return
        self.started += 1
        if self.started == 2:
            try:
                fd = os.open(self.marker, os.O_CREAT | os.O_EXCL | os.O_WRONLY)
            except FileExistsError:
                return
            os.write(fd, str(os.getpid()).encode())
            os.close(fd)
            os.kill(os.getpid(), signal.SIGKILL)


@needs("invHess")
def test_cluster_result_survives_a_killed_worker(direct, rng, tmp_path):
    """A worker is killed (SIGKILL) while it holds row blocks and results
    that others need: the scheduler rebuilds them from the graph and the
    result is still bit-identical."""
    distributed = pytest.importorskip("distributed")
    import dask
    marker = str(tmp_path / "killed")
    n, skip = 101, 6
    v1, v2, lam, chosen = problem(rng, n, "permuted", distinct=True)
    expected = one_call(direct, v1, lam, chosen + 1, skip, v2)
    # A worker fetching a block from the killed one retries for Dask's
    # connect timeout (30 s by default, inherited by the workers) before it
    # asks where else the block is: bounded here.
    with dask.config.set({"distributed.comm.timeouts.connect": "5s"}), \
            distributed.LocalCluster(**LOOPBACK_CLUSTER, n_workers=2,
                                     silence_logs=logging.CRITICAL) as cluster, \
            distributed.Client(cluster) as c:
        c.register_worker_plugin(KillOnSecondTask(marker), name="kill-on-second-task")
        from tolvanex.parallel.cluster import DaskExecutor
        got = split_sums(v1, v2, lam, chosen, skip, lambda cols, l: network._split_sums(
            DaskExecutor(c), plane_cover(n, 3), v1, v2, cols, l, InversionCost(l.size)))
        assert os.path.exists(marker), "no worker was killed during the run"
    assert same_bits(got, expected)
