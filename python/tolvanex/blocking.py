"""Splitting one all-pairs column scoring into independent library calls.

A pair's score depends only on its two columns (and on N, q, g and the log
flag), so the columns can be cut into contiguous blocks and each call made on
the union of a few blocks: it scores every pair inside that union. A plan is
a plain list of `Task`s; each names the blocks of its call and the block
pairs whose scores it owns, and every block pair (a, b), a <= b, is owned by
exactly one task. The tasks share nothing, so they can run in any order on
any worker, in threads here or on a Dask cluster (tolvanex.cluster).

Covers, and the work they repeat (a call on w columns scores w(w+1)/2 pairs):

* single: one call on all columns, nothing repeated.
* pairs of B blocks: one call per pair of blocks, B(B-1)/2 calls of 2 blocks
  each; every off-diagonal block pair is scored once but each diagonal block
  B-1 times, so about half of all scored pairs are repeats (2x the work).
  With three blocks of 0.41, 0.41 and 0.17 of the columns it suits two
  workers: A+B on one, A+C and B+C on the other (1.37x the work, all wide).
* projective plane of order s (a prime power: 2, 3, 4, 5, 7, 8, 9, 11, ..):
  B = s^2+s+1 blocks are the points of the plane over GF(s) and the calls
  are its s^2+s+1 lines, s+1 blocks each; any two points lie on exactly one
  line, so every off-diagonal block pair is scored once and each diagonal
  block s+1 times. The pairs scored are (s+1)^2/(s^2+s+1) times those of
  one call: 1.29 (s=2), 1.23 (3), 1.19 (4), 1.16 (5), 1.12 (7), 1.11 (8),
  1.10 (9), 1.08 (11), 1.07 (13).
* the same plane with r of the points of one line left out (r = 1 .. s+1):
  the s+1-r remaining points of that line and the s lines through each
  left-out point lose a block, so the calls come in two or three widths and
  their number varies between s^2+s+1 and s^2+s (r = s+1 is the affine
  plane: s^2 blocks, calls of s blocks). Calls of unequal width let the
  longest-first schedule fill the last round with short calls.

No cover of wide calls repeats much less: a call on k blocks repeats the
diagonals of the k-1 blocks it does not own, and covering all block pairs
with calls of k blocks needs at least about k^2 blocks, so the repeated
fraction is about 1/k = w/n for calls of w of the n columns. Narrow calls,
on the other hand, cost more per pair (per-column passes over the N rows,
partly filled groups of eight lanes, the per-call tables; see CALL_COST):
a call on w columns costs about 1 + (8 w + 60) / w^2 times its pairs, 1.02
at w = 400, 1.07 at 128, 1.14 at 64. The total work of the best cover is
therefore about (1 + w/n)(1 + 8/w), lowest near w = sqrt(8 n). What the
model expects of `plan` on 15 workers (`estimate`):

    columns n                          300    800   2000   5000
    calls                               30     90    133    307
    columns per call                    60     90    185    305
    sum of the calls / one call       1.36   1.22   1.13   1.09
    speed-up / K, balance included    0.74   0.82   0.87   0.90

The measured speed-up is lower again by what K concurrent calls lose to each
other on a shared machine, which K independent processes each making one
full call show too (bench/peers.md gives both). So 0.85 x K is out of reach
below a few thousand columns, whatever the schedule: at 800 columns the
calls' own work caps it near 0.8 x K.

`plan` picks, among these, the cover with the shortest estimated run time on
the given number of workers (longest task first onto the least loaded
worker), counting each call's fixed and per-column costs too (below).
Columns keep their order inside every call, so the lower column of a pair
stays the lower one and each pair is scored exactly as in one call.
"""

from __future__ import annotations

import functools
import heapq
import os
import threading
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass

import numpy as np

# The cost model of one call on w columns, in units of the cost of scoring
# one pair: a fixed part (the log table over N rows, the scratch, the Python
# side), a part per column (the per-column passes over the N rows, and the
# partly filled group of pairs the library scores together at the start of
# each column's run) and the w(w+1)/2 pairs. Measured on the library's
# AVX2 path at N = 2000, 10000 and 20000, q = 21, widths 8 to 800 (the
# ratios hardly change with N).
CALL_COST = 30.0
COLUMN_COST = 4.0
# The library counts a column's pairs with a group of eight later columns
# at a time, by halves of four lanes.
LANE_HALF = 4


@dataclass(frozen=True)
class Task:
    """One library call: the blocks it scores together and the block pairs
    (indices into `blocks`, first <= second) whose scores it owns."""

    blocks: tuple[tuple[int, int], ...]  # (start, stop) column ranges, ascending
    owned: tuple[tuple[int, int], ...]

    @property
    def width(self) -> int:
        return sum(stop - start for start, stop in self.blocks)

    @property
    def columns(self) -> list[int]:
        return [c for start, stop in self.blocks for c in range(start, stop)]

    def cost(self) -> float:
        return call_cost(self.width)

    @functools.cached_property
    def layout(self) -> tuple[np.ndarray, np.ndarray]:
        """The call's columns, and a width x width mask of the score elements
        the task owns (both orders of each owned block pair)."""
        columns = np.asarray(self.columns, dtype=np.intp)
        block_of = np.repeat(np.arange(len(self.blocks)),
                             [stop - start for start, stop in self.blocks])
        owns = np.zeros((len(self.blocks), len(self.blocks)), dtype=bool)
        for x, y in self.owned:
            owns[x, y] = owns[y, x] = True
        return columns, owns[block_of[:, None], block_of[None, :]]


def block_ranges(ncol: int, count: int, unit: int = 1) -> list[tuple[int, int]]:
    """`count` contiguous column ranges whose sizes differ by at most one
    `unit`: multiples of `unit`, but for the ncol % unit columns left over,
    which go to the last range."""
    if unit > 1 and ncol // unit < count:
        unit = 1
    base, extra = divmod(ncol // unit, count)
    ranges, start = [], 0
    for b in range(count):
        stop = start + unit * (base + (1 if b < extra else 0))
        if b == count - 1:
            stop = ncol
        ranges.append((start, stop))
        start = stop
    return ranges


def _tasks_from_groups(ranges, groups) -> list[Task]:
    """Tasks from groups of block numbers. Each block pair goes to the first
    group, widest first, that holds both blocks (a block's own pair to the
    first that holds it), so that a narrow group owning nothing is dropped."""
    sizes = [stop - start for start, stop in ranges]
    groups = sorted((sorted(g) for g in groups if g),
                    key=lambda g: -sum(sizes[a] for a in g))
    taken: set[tuple[int, int]] = set()
    tasks = []
    for group in groups:
        owned = []
        for x, a in enumerate(group):
            for y in range(x, len(group)):
                key = (a, group[y])
                if key not in taken:
                    taken.add(key)
                    owned.append((x, y))
        if owned:
            tasks.append(Task(tuple(ranges[a] for a in group), tuple(owned)))
    return tasks


def single_cover(ncol: int) -> list[Task]:
    return [Task(((0, ncol),), ((0, 0),))]


def pairs_cover(ncol: int, count: int) -> list[Task]:
    ranges = block_ranges(ncol, count)
    groups = [(a, b) for a in range(count) for b in range(a + 1, count)]
    return _tasks_from_groups(ranges, groups)


def uneven_triple_cover(ncol: int, first: int) -> list[Task]:
    """Blocks A, B of `first` columns and C of the rest, called as A+B, A+C
    and B+C. On two workers one takes A+B and the other A+C and B+C; with A
    and B about 0.41 of the columns each the two loads balance and the calls
    stay wide (the work is 1.37 times one call)."""
    ranges = [(0, first), (first, 2 * first), (2 * first, ncol)]
    return _tasks_from_groups(ranges, [(0, 1), (0, 2), (1, 2)])


def _factor_prime_power(order: int) -> tuple[int, int] | None:
    """(p, k) with order = p^k, p prime, or None."""
    if order < 2:
        return None
    p = next(d for d in range(2, order + 1) if order % d == 0)
    k, rest = 0, order
    while rest % p == 0:
        rest //= p
        k += 1
    return (p, k) if rest == 1 else None


@functools.lru_cache(maxsize=None)
def field_tables(order: int) -> tuple[np.ndarray, np.ndarray]:
    """Addition and multiplication tables of GF(order), order = p^k: the
    elements are the polynomials of degree < k over GF(p), numbered by their
    coefficients in base p, multiplied modulo the first monic polynomial of
    degree k (in that numbering) under which every non-zero element has an
    inverse, i.e. an irreducible one."""
    factors = _factor_prime_power(order)
    if factors is None:
        raise ValueError(f"order: a prime power is expected, got {order}")
    p, k = factors
    digits = np.array([[(e // p**d) % p for d in range(k)] for e in range(order)], dtype=np.int64)
    weights = p ** np.arange(k, dtype=np.int64)
    add = ((digits[:, None, :] + digits[None, :, :]) % p) @ weights
    if k == 1:
        return add, np.outer(np.arange(p), np.arange(p)) % p

    def product(modulus):  # modulus: the k low coefficients of x^k + ...
        full = np.zeros((order, order, 2 * k - 1), dtype=np.int64)
        for d in range(k):
            for e in range(k):
                full[:, :, d + e] += digits[:, None, d] * digits[None, :, e]
        full %= p
        for top in range(2 * k - 2, k - 1, -1):  # x^top = -modulus(x) x^(top-k)
            lead = full[:, :, top].copy()
            full[:, :, top] = 0
            for d in range(k):
                full[:, :, top - k + d] -= lead * modulus[d]
            full %= p
        return full[:, :, :k] @ weights

    for number in range(order):
        mul = product(digits[number])
        if all((mul[a] == 1).any() for a in range(1, order)):
            return add, mul
    raise AssertionError(f"no irreducible polynomial of degree {k} over GF({p})")


@functools.lru_cache(maxsize=None)
def _plane_lines(order: int) -> tuple[tuple[int, ...], ...]:
    add, mul = field_tables(order)
    q = order
    vectors = [(1, a, b) for a in range(q) for b in range(q)]
    vectors += [(0, 1, b) for b in range(q)] + [(0, 0, 1)]
    v = np.array(vectors, dtype=np.int64)
    # x . l over GF(q): three products, summed with the field's addition
    terms = [mul[v[:, None, d], v[None, :, d]] for d in range(3)]
    incidence = add[add[terms[0], terms[1]], terms[2]] == 0
    return tuple(tuple(np.flatnonzero(row).tolist()) for row in incidence)


def plane_lines(order: int) -> list[list[int]]:
    """The lines of the projective plane over GF(order), order a prime
    power, as lists of point numbers 0 .. order^2+order. Points and lines
    are the normalised non-zero vectors of GF(order)^3 (first non-zero
    coordinate 1); point x lies on line l when x . l = 0."""
    return [list(line) for line in _plane_lines(order)]


@functools.lru_cache(maxsize=256)
def _plane_groups(order: int, removed: int) -> tuple[int, tuple[tuple[int, ...], ...]]:
    """Block count and groups of the plane with the first `removed` points
    of line 0 left out; the remaining points are renumbered in order."""
    lines = _plane_lines(order)
    gone = set(lines[0][:removed])
    kept = [x for x in range(order * order + order + 1) if x not in gone]
    number = {x: b for b, x in enumerate(kept)}
    groups = (tuple(number[x] for x in line if x not in gone) for line in lines)
    return len(kept), tuple(g for g in groups if g)


@functools.lru_cache(maxsize=256)
def _plane_index(order: int, removed: int) -> np.ndarray:
    """The groups of _plane_groups as rows of block numbers, padded with -1."""
    _, groups = _plane_groups(order, removed)
    index = np.full((len(groups), order + 1), -1, dtype=np.intp)
    for row, group in enumerate(groups):
        index[row, :len(group)] = group
    return index


def plane_cover(ncol: int, order: int, removed: int = 0, unit: int = 1) -> list[Task]:
    """The plane of the given order as a cover of `ncol` columns, with
    `removed` points of one line left out (0 .. order + 1), in blocks of
    multiples of `unit` columns (see block_ranges)."""
    count, groups = _plane_groups(order, removed)
    return _tasks_from_groups(block_ranges(ncol, count, unit), groups)


def _prime_powers(limit: int) -> list[int]:
    return [s for s in range(2, limit + 1) if _factor_prime_power(s) is not None]


def call_cost(width: int) -> float:
    # Every column's run of pairs ends in the call's last group of lanes,
    # counted by halves of LANE_HALF lanes: a width that is not a multiple
    # of LANE_HALF leaves lanes of that half counted for nothing.
    padding = -width % LANE_HALF
    return CALL_COST + (COLUMN_COST + padding) * width + width * (width + 1) / 2


def _call_costs(widths, column_cost: float = COLUMN_COST) -> list[float]:
    """call_cost of every width, computed alike for a whole array (with
    another cost per column for calls of other routines)."""
    w = np.asarray(widths, dtype=np.float64)
    padding = -np.asarray(widths, dtype=np.int64) % LANE_HALF
    return (CALL_COST + (column_cost + padding) * w + w * (w + 1) / 2).tolist()


def _plane_widths(ncol: int, order: int, removed: int, unit: int = 1) -> list[int]:
    """Widths of the calls plane_cover(ncol, order, removed, unit) makes."""
    count, groups = _plane_groups(order, removed)
    sizes = np.zeros(count + 1, dtype=np.int64)  # the last entry stands for padding
    sizes[:count] = [b - a for a, b in block_ranges(ncol, count, unit)]
    widths = sizes[_plane_index(order, removed)].sum(axis=1).tolist()
    if removed == order:  # line 0 keeps one block, whose pair a wider call owns
        widths.remove(int(sizes[groups[0][0]]))
    return widths


# Planes are considered up to this many calls per worker (finer ones only
# add per-call costs once the last round is short) and up to this order.
_CALLS_PER_WORKER = 24
_MAX_ORDER = 32


def candidate_covers(ncol: int, workers: int = 1, column_cost: float = COLUMN_COST):
    """(name, estimated task costs, builder) of every cover that fits."""
    costs = functools.partial(_call_costs, column_cost=column_cost)
    covers = [("single", costs([ncol]), lambda: single_cover(ncol))]
    for share in (0.38, 0.40, 0.414, 0.43):
        first = int(round(share * ncol))
        if 1 <= first and 2 * first < ncol:
            widths = [2 * first, ncol - first, ncol - first]
            covers.append((f"uneven pairs of 3 blocks ({first}, {first}, {ncol - 2 * first})",
                           costs(widths),
                           functools.partial(uneven_triple_cover, ncol, first)))
    for count in range(2, min(ncol, 12) + 1):
        sizes = [b - a for a, b in block_ranges(ncol, count)]
        widths = [sizes[a] + sizes[b] for a in range(count) for b in range(a + 1, count)]
        covers.append((f"pairs of {count} blocks", costs(widths),
                       functools.partial(pairs_cover, ncol, count)))
    most_calls = max(64, _CALLS_PER_WORKER * workers)
    for order in _prime_powers(_MAX_ORDER):
        points = order * order + order + 1
        if points > most_calls:
            break
        for removed in range(order + 2):
            if points - removed > ncol:
                continue
            name = f"projective plane of order {order}"
            if removed == order + 1:
                name = f"affine plane of order {order}"
            elif removed:
                name += f" less {removed} point{'s' if removed > 1 else ''} of a line"
            for unit in (1, LANE_HALF):
                if unit > 1 and ncol // unit < points - removed:
                    continue
                label = name + (", blocks in fours" if unit > 1 else "")
                covers.append((label, costs(_plane_widths(ncol, order, removed, unit)),
                               functools.partial(plane_cover, ncol, order, removed, unit)))
    return covers


def available_cores() -> int:
    """The cores this process may run on (what jobs=-1 means)."""
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


_pools: dict[int, ThreadPoolExecutor] = {}
_pools_lock = threading.Lock()


def thread_pool(workers: int) -> ThreadPoolExecutor:
    """A pool of `workers` threads, kept for later calls of every threaded
    path (starting fresh threads on every call costs a noticeable part of a
    short run). The tasks run in it never wait on other tasks of a pool."""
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


def makespan(costs, workers: int) -> float:
    """Estimated run time: longest task first onto the least loaded worker."""
    loads = [0.0] * max(1, min(workers, len(costs)))
    for cost in sorted(costs, reverse=True):
        heapq.heappush(loads, heapq.heappop(loads) + cost)
    return max(loads)


def _choose(ncol: int, workers: int, column_cost: float = COLUMN_COST):
    return min(candidate_covers(ncol, workers, column_cost),
               key=lambda c: (makespan(c[1], workers), len(c[1])))


@functools.lru_cache(maxsize=64)
def _best_cover(ncol: int, workers: int, column_cost: float) -> tuple[str, tuple[Task, ...]]:
    name, _, build = _choose(ncol, workers, column_cost)
    return name, tuple(build())


def plan(ncol: int, workers: int, column_cost: float = COLUMN_COST) -> tuple[str, list[Task]]:
    """The cover of `ncol` columns with the shortest estimated time on
    `workers` workers, and its name. `column_cost`: the per-column part of
    a call's cost, in pairs (COLUMN_COST for the coupling routines)."""
    if ncol <= 0:
        return "single", []
    if workers <= 1:
        return "single", single_cover(ncol)
    name, tasks = _best_cover(ncol, workers, column_cost)
    return name, list(tasks)


@dataclass(frozen=True)
class Estimate:
    """What the cost model expects of `plan(ncol, workers)`."""

    cover: str
    calls: int
    work: float      # sum of the calls' costs / the cost of one call
    speedup: float   # cost of one call / estimated makespan

    @property
    def efficiency(self) -> float:
        """Expected speed-up per worker, before the share of the machine
        that concurrent calls get."""
        return self.speedup / self.workers

    workers: int = 1


def estimate(ncol: int, workers: int) -> Estimate:
    """The model's figures for the cover `plan` picks (see the module text)."""
    one = call_cost(ncol)
    if workers <= 1 or ncol <= 1:
        return Estimate("single", 1, 1.0, 1.0, max(1, workers))
    name, costs, _ = _choose(ncol, workers)
    return Estimate(name, len(costs), sum(costs) / one, one / makespan(costs, workers), workers)
