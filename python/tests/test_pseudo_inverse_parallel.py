"""pseudo_inverse(jobs=K) and pseudo_inverse(client=...) against one direct
invHess call, bit for bit: row blocks, chunks of positions and the copy-out
of owned block pairs must reproduce every element's ordered sum."""

import os
import pathlib
import signal
import time

import numpy as np
import pytest

import tolvanex
from conftest import needs, same_bits
from tolvanex import _library, _pinv_parallel, blocking
from tolvanex.blocking import pairs_cover, plane_cover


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
    routine = _library.load().routine("invHess")
    tasks = build(n)
    for skip, modes, distinct in CASES:
        skip = n - 1 if skip < 0 else skip
        v1, v2, lam, chosen = problem(rng, n, modes, distinct)
        expected = one_call(direct, v1, lam, chosen + 1, skip, v2)
        got = split_sums(v1, v2, lam, chosen, skip, lambda c, l: _pinv_parallel.threaded_sums(
            routine, v1, v2, c, l, 3, tasks))
        assert same_bits(got, expected), (cover, skip, modes, distinct)


@needs("invHess")
@pytest.mark.parametrize("n, jobs, skip, modes", [
    (150, 3, 6, "permuted"),    # pairs of 3 blocks
    (301, 4, 0, "repeated"),    # pairs of 3 blocks of 101, 100, 100
    (500, -1, 113, "permuted"),  # a plane, or pairs on fewer cores
])
def test_jobs_equal_one_call(direct, rng, n, jobs, skip, modes):
    workers = blocking.available_cores() if jobs == -1 else jobs
    assert len(_pinv_parallel.plan(n, n - skip, max(workers, 2))[1]) > 1  # the split is taken
    v1, v2, lam, chosen = problem(rng, n, modes, distinct=True)
    expected = one_call(direct, v1, lam, chosen + 1, skip, v2)
    got = tolvanex.pseudo_inverse(v1, lam, modes=chosen, skip=skip, right=v2, jobs=jobs)
    assert same_bits(got, expected)
    assert same_bits(got, got.T)  # (j, i) receives the terms of (i, j)
    assert not tolvanex.pseudo_inverse(v1, lam, skip=n, jobs=jobs).any()


@pytest.mark.parametrize("n, workers", [(6000, 15), (3000, 8), (500, 4), (97, 2), (5, 3)])
def test_plan_owns_every_element_once(n, workers):
    name, tasks = _pinv_parallel.plan(n, max(n - 6, 1), workers)
    ranges = _pinv_parallel.task_ranges(tasks)
    assert [r[0] for r in ranges] == [0] + [r[1] for r in ranges[:-1]] and ranges[-1][1] == n
    index = {block: b for b, block in enumerate(ranges)}
    owners = np.zeros((len(ranges), len(ranges)), dtype=np.int64)
    for task in tasks:
        assert list(task.blocks) == sorted(task.blocks)  # rows keep their order
        for rows, cols, block in _pinv_parallel.owned_blocks(task, np.zeros((task.width,) * 2)):
            assert block.shape == (rows[1] - rows[0], cols[1] - cols[0])
            owners[index[rows], index[cols]] += 1
            if rows != cols:
                owners[index[cols], index[rows]] += 1
    assert (owners == 1).all(), name
    assert [t.width for t in tasks] == sorted((t.width for t in tasks), reverse=True)
    if n >= 3000:  # enough tasks to keep every worker busy to the end
        assert len(tasks) >= 3 * workers, name


@pytest.mark.parametrize("kwargs, message", [
    ({"jobs": 0}, "jobs: a positive thread count"),
    ({"jobs": -2}, "jobs: must be at least -1"),
    ({"jobs": 2, "client": object()}, "jobs: give a thread count or a client"),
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
    cluster = distributed.LocalCluster(processes=True, n_workers=2, threads_per_worker=1,
                                       dashboard_address=None, host="127.0.0.1")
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
    from tolvanex.cluster import pseudo_inverse_sums
    v1, v2, lam, chosen = problem(rng, n, modes, distinct)
    expected = one_call(direct, v1, lam, chosen + 1, skip, v2)
    got = split_sums(v1, v2, lam, chosen, skip,
                     lambda c, l: pseudo_inverse_sums(client, v1, v2, c, l, tasks=build(n)))
    assert same_bits(got, expected)


@needs("invHess")
def test_client_equals_one_call(direct, rng, client):
    n, skip = 150, 6
    v1, v2, lam, chosen = problem(rng, n, "permuted", distinct=True)
    got = tolvanex.pseudo_inverse(v1, lam, modes=chosen, skip=skip, right=v2, client=client)
    assert same_bits(got, one_call(direct, v1, lam, chosen + 1, skip, v2))


@needs("invHess")
def test_cluster_result_survives_a_killed_worker(direct, rng, client, monkeypatch):
    """The worker holding the first scattered block is killed (SIGKILL)
    right after the scatter, before any task could copy it: the tasks that
    need it are cancelled, the blocks are scattered again and the result is
    still bit-identical."""
    from tolvanex.cluster import pseudo_inverse_sums
    scatter, killed = client.scatter, []

    def scatter_then_kill(data, **kwargs):
        futures = scatter(data, **kwargs)
        if not killed and isinstance(data, list):
            address = next(iter(client.who_has([futures[0]])[futures[0].key]))
            pid = client.run(os.getpid, workers=[address])[address]
            os.kill(pid, signal.SIGKILL)
            killed.append(address)
            deadline = time.monotonic() + 20
            while address in client.scheduler_info()["workers"]:
                assert time.monotonic() < deadline, "the scheduler did not see the worker die"
                time.sleep(0.05)
        return futures

    monkeypatch.setattr(client, "scatter", scatter_then_kill)
    n, skip = 101, 6
    v1, v2, lam, chosen = problem(rng, n, "permuted", distinct=True)
    got = split_sums(v1, v2, lam, chosen, skip,
                     lambda c, l: pseudo_inverse_sums(client, v1, v2, c, l, tasks=plane_cover(n, 3)))
    assert killed
    assert same_bits(got, one_call(direct, v1, lam, chosen + 1, skip, v2))
    client.wait_for_workers(2, timeout=30)  # the nanny restarts it for the next tests
