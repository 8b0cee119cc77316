"""The parallel layer without the library: covers and plans checked by
counting owners pair by pair, the cost models and makespan against hand
computations, the thread executor's contract and the jobs rule."""

import threading

import numpy as np
import pytest

from tolvanex.parallel import executors, planner
from tolvanex.parallel.costs import COUPLING, CouplingCost, InversionCost
from tolvanex.parallel.executors import Call, Piece, ThreadExecutor


def owner_counts(n, tasks):
    """How many tasks own each element (i, j), counted block pair by block
    pair from each task's ranges and owned pairs (not from its layout mask)."""
    owners = np.zeros((n, n), dtype=int)
    for task in tasks:
        assert list(task.blocks) == sorted(task.blocks)  # items keep their order
        for x, y in task.owned:
            assert x <= y
            (a0, a1), (b0, b1) = task.blocks[x], task.blocks[y]
            owners[a0:a1, b0:b1] += 1
            if x != y:
                owners[b0:b1, a0:a1] += 1
    return owners


MODELS = {"coupling": lambda n: COUPLING, "pseudo-inverse": lambda n: InversionCost(max(n - 6, 1))}


@pytest.mark.parametrize("model", MODELS)
@pytest.mark.parametrize("n, workers", [(1, 4), (2, 2), (6, 3), (7, 2), (13, 4), (57, 8),
                                        (97, 2), (300, 2), (300, 8), (301, 15), (800, 14),
                                        (2000, 15), (3000, 8)])
def test_plan_owns_every_pair_once(model, n, workers):
    name, tasks = planner.plan(n, workers, MODELS[model](n))
    assert (owner_counts(n, tasks) == 1).all(), name
    # the layout mask the routines copy out by says the same
    mask = np.zeros((n, n), dtype=int)
    for task in tasks:
        columns, owned = task.layout
        mask[np.ix_(columns, columns)] += owned
    assert (mask == 1).all(), name
    assert [t.width for t in tasks] == sorted((t.width for t in tasks), reverse=True)
    if model == "coupling" and n >= 300:  # several calls per worker: a short last round
        assert len(tasks) >= 2 * workers, name
    if model == "pseudo-inverse" and n >= 3000:
        assert len(tasks) >= 3 * workers, name


def test_plan_edges():
    assert planner.plan(0, 4, COUPLING) == ("single", [])
    name, tasks = planner.plan(50, 1, COUPLING)
    assert name == "single" and [t.blocks for t in tasks] == [((0, 50),)]


@pytest.mark.parametrize("order, removed, unit", [(2, 0, 1), (3, 2, 1), (4, 0, 4), (4, 4, 1),
                                                  (5, 6, 4), (8, 3, 1), (9, 1, 4)])
def test_plane_covers_own_every_pair_once(order, removed, unit):
    # blocks of two and three items, or of four and eight (and the rest)
    n = unit * 2 * (order * order + order + 1) + 3
    tasks = planner.plane_cover(n, order, removed, unit)
    assert (owner_counts(n, tasks) == 1).all()
    widths = planner._plane_widths(n, order, removed, unit)  # what the planner costs
    assert sorted(widths) == sorted(task.width for task in tasks)
    if unit > 1:
        sizes = {stop - start for task in tasks for start, stop in task.blocks[:-1]}
        assert all(size % unit == 0 for size in sizes)


@pytest.mark.parametrize("n, count", [(10, 3), (301, 4)])
def test_pairs_and_uneven_covers_own_every_pair_once(n, count):
    assert (owner_counts(n, planner.pairs_cover(n, count)) == 1).all()
    assert (owner_counts(n, planner.uneven_triple_cover(n, n * 2 // 5)) == 1).all()


@pytest.mark.parametrize("order", [2, 3, 4, 5, 7, 8, 9])
def test_plane_lines_meet_in_one_point(order):
    lines = [set(line) for line in planner.plane_lines(order)]
    assert len(lines) == order * order + order + 1
    assert all(len(line) == order + 1 for line in lines)
    assert all(len(a & b) == 1 for k, a in enumerate(lines) for b in lines[k + 1:])


def test_plane_of_a_non_prime_power_is_refused():
    with pytest.raises(ValueError, match="prime power"):
        planner.plane_lines(6)


def test_cost_models_by_hand():
    # fixed 30 + (4 per column + the unused lanes of the last half-group
    # of four) x w + w(w+1)/2
    assert COUPLING.costs([8, 9, 1]) == [30 + 4 * 8 + 36, 30 + (4 + 3) * 9 + 45, 30 + 7 + 1]
    # narrow calls cost more per pair, so wide calls are worth their repeats
    per_pair = [c / (w * (w + 1) / 2) for w, c in zip((16, 64, 256), COUPLING.costs([16, 64, 256]))]
    assert per_pair == sorted(per_pair, reverse=True)
    # 10 rows pad to 12: 78 terms per position, 2 x 6 x 12 per position
    # stacked, one call per chunk of at most 12 positions, one task
    assert InversionCost(30).costs([10]) == [78 * 30 + 6.0 * 2 * 12 * 30 + 5e5 * 3 + 1e6]
    assert CouplingCost() == COUPLING and hash(CouplingCost()) == hash(COUPLING)


@pytest.mark.parametrize("costs, workers, expected", [
    ([3.0, 2.0, 2.0, 1.0], 2, 4.0),   # 3+1 | 2+2
    ([5.0, 1.0], 3, 5.0),              # more workers than tasks
    # longest first: 4+2+2 | 3+3, not the best split 4+3 | 3+2+2
    ([4.0, 3.0, 3.0, 2.0, 2.0], 2, 8.0),
    ([], 2, 0.0),
])
def test_makespan_by_hand(costs, workers, expected):
    assert planner.makespan(costs, workers) == expected


def test_estimate_is_consistent_with_the_model():
    for n, workers in [(300, 15), (800, 15), (2000, 4)]:
        got = planner.estimate(n, workers, COUPLING)
        _, tasks = planner.plan(n, workers, COUPLING)
        assert got.calls == len(tasks)
        costs = COUPLING.costs([t.width for t in tasks])
        one = COUPLING.costs([n])[0]
        assert got.work == pytest.approx(sum(costs) / one)
        assert got.speedup == pytest.approx(one / planner.makespan(costs, workers))
        assert 1.0 <= got.work and got.speedup <= workers


# ----------------------------------------------------------------- executors

def _scaled(scratch, factor, piece):
    scratch.seen = getattr(scratch, "seen", 0) + 1  # the thread's own namespace
    if factor < 0:
        raise ArithmeticError(f"call {factor}")
    return factor * piece


@pytest.mark.parametrize("workers", [1, 3])
def test_thread_executor_places_every_result(workers):
    pieces = {"a": Piece(np.arange, (4,)), ("b", 1): Piece(np.ones, (4,))}
    calls = [Call(_scaled, (k,), ("a",) if k % 2 else (("b", 1),), cost=k) for k in range(7)]
    placed, threads = {}, set()

    def place(i, value):
        threads.add(threading.current_thread().name)
        placed[i] = value

    assert ThreadExecutor(workers).run(pieces, calls, place) == {}
    for k in range(7):
        expected = k * (np.arange(4) if k % 2 else np.ones(4))
        assert np.array_equal(placed[k], expected)
    if workers > 1:  # the calls and their placing ran in the pool
        assert all(name.startswith("tolvanex") for name in threads)


@pytest.mark.parametrize("workers", [1, 3])
def test_thread_executor_failures(workers):
    pieces = {"a": Piece(np.arange, (3,))}
    calls = [Call(_scaled, (f,), ("a",), group=g) for f, g in [(1, 0), (-1, 1), (2, 1), (-2, 2)]]
    placed = {}
    failed = ThreadExecutor(workers).run(pieces, calls, placed.__setitem__, stop_on_error=False)
    assert sorted(failed) == [1, 2] and isinstance(failed[1], ArithmeticError)
    assert sorted(placed) == [0, 2]
    with pytest.raises(ArithmeticError):
        ThreadExecutor(workers).run(pieces, calls, {}.__setitem__)


@pytest.mark.parametrize("jobs, threads, width", [(1, 1, 12), (-1, "cores", 12), (4, 4, 4),
                                                  (2, 2, 2)])
def test_jobs_rule(jobs, threads, width):
    cores = executors.available_cores()
    assert executors.thread_count(jobs) == (cores if threads == "cores" else threads)
    assert executors.plan_width(jobs, 12) == width


@pytest.mark.parametrize("jobs, message", [(0, "jobs: a positive thread count"),
                                           (-2, "jobs: must be at least -1"),
                                           (2.5, "jobs: an integer")])
def test_jobs_rule_refuses(jobs, message):
    for check in (executors.thread_count, lambda j: executors.plan_width(j, 4)):
        with pytest.raises(ValueError, match=message):
            check(jobs)

