"""Covers of all pairs of n items by independent calls, and the plan that
picks one for a number of workers.

Both split paths of the package rest on the same fact: a call on a sorted
subset of the items (the columns of an alignment for the coupling scores,
the rows of the eigenvector matrices for the pseudo-inverse) computes every
pair inside that subset exactly as one call on all items does. So the items
are cut into contiguous blocks and each call is made on the union of a few
blocks. A plan is a plain list of `Task`s; each names the blocks of its call
and the block pairs whose results it owns, and every block pair (a, b),
a <= b, is owned by exactly one task. The tasks share nothing, so they can
run in any order on any worker (tolvanex.parallel.executors, tolvanex.parallel.cluster).
Items keep their order inside every call, so the lower item of a pair stays
the lower one.

Covers, and the work they repeat (a call on w items computes w(w+1)/2
pairs):

* single: one call on all items, nothing repeated.
* pairs of B blocks: one call per pair of blocks, B(B-1)/2 calls of 2 blocks
  each; every off-diagonal block pair is computed once but each diagonal
  block B-1 times, so about half of all pairs computed are repeats (2x the
  work). With three blocks of 0.41, 0.41 and 0.17 of the items it suits two
  workers: A+B on one, A+C and B+C on the other (1.37x the work, all wide).
* projective plane of order s (a prime power: 2, 3, 4, 5, 7, 8, 9, 11, ..):
  B = s^2+s+1 blocks are the points of the plane over GF(s) and the calls
  are its s^2+s+1 lines, s+1 blocks each; any two points lie on exactly one
  line, so every off-diagonal block pair is computed once and each diagonal
  block s+1 times. The pairs computed are (s+1)^2/(s^2+s+1) times those of
  one call: 1.29 (s=2), 1.23 (3), 1.19 (4), 1.16 (5), 1.12 (7), 1.11 (8),
  1.10 (9), 1.08 (11), 1.07 (13).
* the same plane with r of the points of one line left out (r = 1 .. s+1):
  the s+1-r remaining points of that line and the s lines through each
  left-out point lose a block, so the calls come in two or three widths and
  their number varies between s^2+s+1 and s^2+s (r = s+1 is the affine
  plane: s^2 blocks, calls of s blocks). Calls of unequal width let the
  longest-first schedule fill the last round with short calls.
* any of these with blocks in multiples of the routine's lane count
  (`CostModel.unit`), so that no call ends in a partly filled group of lanes.

No cover of wide calls repeats much less: a call on k blocks repeats the
diagonals of the k-1 blocks it does not own, and covering all block pairs
with calls of k blocks needs at least about k^2 blocks, so the repeated
fraction is about 1/k = w/n for calls of w of the n items. Narrow calls, on
the other hand, cost more per pair (each routine's fixed and per-item costs:
tolvanex.parallel.costs), so the best cover balances the two.

`plan` picks, among these, the cover with the shortest estimated run time on
the given number of workers (longest task first onto the least loaded
worker, `makespan`) under the routine's cost model, which it takes as a
parameter; `estimate` gives the model's figures for that choice.
"""

from __future__ import annotations

import functools
import heapq
from dataclasses import dataclass
from typing import Protocol, Sequence

import numpy as np


class CostModel(Protocol):
    """What the planner needs of a routine: the estimated cost of a call on
    each of a list of widths (items per call), in any one unit, and the
    lane count its blocks may be rounded to (1 for none). Models are
    hashable (plans are cached by model)."""

    unit: int

    def costs(self, widths: Sequence[int]) -> list[float]: ...


@dataclass(frozen=True)
class Task:
    """One library call: the blocks it computes together and the block pairs
    (indices into `blocks`, first <= second) whose results it owns.

    Examples
    --------
    >>> task = Task(((0, 2), (5, 6)), ((0, 0), (0, 1), (1, 1)))
    >>> task.width, task.columns
    (3, [0, 1, 5])
    """

    blocks: tuple[tuple[int, int], ...]  # (start, stop) item ranges, ascending
    owned: tuple[tuple[int, int], ...]

    @property
    def width(self) -> int:
        """The number of items the call reads."""
        return sum(stop - start for start, stop in self.blocks)

    @property
    def columns(self) -> list[int]:
        """The call's items (columns or rows), in ascending order."""
        return [c for start, stop in self.blocks for c in range(start, stop)]

    @functools.cached_property
    def layout(self) -> tuple[np.ndarray, np.ndarray]:
        """The call's items, and a width x width mask of the result elements
        the task owns (both orders of each owned block pair)."""
        columns = np.asarray(self.columns, dtype=np.intp)
        block_of = np.repeat(np.arange(len(self.blocks)),
                             [stop - start for start, stop in self.blocks])
        owns = np.zeros((len(self.blocks), len(self.blocks)), dtype=bool)
        for x, y in self.owned:
            owns[x, y] = owns[y, x] = True
        return columns, owns[block_of[:, None], block_of[None, :]]

    @property
    def offsets(self) -> list[int]:
        """Where each block starts among the call's items."""
        starts, at = [], 0
        for start, stop in self.blocks:
            starts.append(at)
            at += stop - start
        return starts


def block_ranges(n: int, count: int, unit: int = 1) -> list[tuple[int, int]]:
    """`count` contiguous item ranges whose sizes differ by at most one
    `unit`: multiples of `unit`, but for the n % unit items left over,
    which go to the last range."""
    if unit > 1 and n // unit < count:
        unit = 1
    base, extra = divmod(n // unit, count)
    ranges, start = [], 0
    for b in range(count):
        stop = start + unit * (base + (1 if b < extra else 0))
        if b == count - 1:
            stop = n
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


def single_cover(n: int) -> list[Task]:
    return [Task(((0, n),), ((0, 0),))]


def pairs_cover(n: int, count: int) -> list[Task]:
    ranges = block_ranges(n, count)
    groups = [(a, b) for a in range(count) for b in range(a + 1, count)]
    return _tasks_from_groups(ranges, groups)


def uneven_triple_cover(n: int, first: int) -> list[Task]:
    """Blocks A, B of `first` items and C of the rest, called as A+B, A+C
    and B+C. On two workers one takes A+B and the other A+C and B+C; with A
    and B about 0.41 of the items each the two loads balance and the calls
    stay wide (the work is 1.37 times one call)."""
    ranges = [(0, first), (first, 2 * first), (2 * first, n)]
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


def plane_cover(n: int, order: int, removed: int = 0, unit: int = 1) -> list[Task]:
    """The plane of the given order as a cover of `n` items, with
    `removed` points of one line left out (0 .. order + 1), in blocks of
    multiples of `unit` items (see block_ranges)."""
    count, groups = _plane_groups(order, removed)
    return _tasks_from_groups(block_ranges(n, count, unit), groups)


def _prime_powers(limit: int) -> list[int]:
    return [s for s in range(2, limit + 1) if _factor_prime_power(s) is not None]


def _plane_widths(n: int, order: int, removed: int, unit: int = 1) -> list[int]:
    """Widths of the calls plane_cover(n, order, removed, unit) makes."""
    count, groups = _plane_groups(order, removed)
    sizes = np.zeros(count + 1, dtype=np.int64)  # the last entry stands for padding
    sizes[:count] = [b - a for a, b in block_ranges(n, count, unit)]
    widths = sizes[_plane_index(order, removed)].sum(axis=1).tolist()
    if removed == order:  # line 0 keeps one block, whose pair a wider call owns
        widths.remove(int(sizes[groups[0][0]]))
    return widths



def makespan(costs, workers: int) -> float:
    """Estimated run time of tasks of the given costs on `workers` workers:
    longest task first onto the least loaded worker.

    Examples
    --------
    >>> makespan([3.0, 2.0, 2.0, 1.0], 2)
    4.0
    """
    loads = [0.0] * max(1, min(workers, len(costs)))
    for cost in sorted(costs, reverse=True):
        heapq.heappush(loads, heapq.heappop(loads) + cost)
    return max(loads)


# Planes are considered up to this many calls per worker (finer ones only
# add per-call costs once the last round is short) and up to this order.
_CALLS_PER_WORKER = 24
_MAX_ORDER = 32


def candidate_covers(n: int, workers: int, cost: CostModel):
    """(name, estimated task costs, builder) of every cover of n items that
    fits, under the cost model `cost`."""
    covers = [("single", cost.costs([n]), lambda: single_cover(n))]
    for share in (0.38, 0.40, 0.414, 0.43):
        first = int(round(share * n))
        if 1 <= first and 2 * first < n:
            widths = [2 * first, n - first, n - first]
            covers.append((f"uneven pairs of 3 blocks ({first}, {first}, {n - 2 * first})",
                           cost.costs(widths), functools.partial(uneven_triple_cover, n, first)))
    for count in range(2, min(n, 12) + 1):
        sizes = [b - a for a, b in block_ranges(n, count)]
        widths = [sizes[a] + sizes[b] for a in range(count) for b in range(a + 1, count)]
        covers.append((f"pairs of {count} blocks", cost.costs(widths),
                       functools.partial(pairs_cover, n, count)))
    most_calls = max(64, _CALLS_PER_WORKER * workers)
    units = (1,) if cost.unit <= 1 else (1, cost.unit)
    for order in _prime_powers(_MAX_ORDER):
        points = order * order + order + 1
        if points > most_calls:
            break
        for removed in range(order + 2):
            if points - removed > n:
                continue
            name = f"projective plane of order {order}"
            if removed == order + 1:
                name = f"affine plane of order {order}"
            elif removed:
                name += f" less {removed} point{'s' if removed > 1 else ''} of a line"
            for unit in units:
                if unit > 1 and n // unit < points - removed:
                    continue
                label = name + (f", blocks in {_NUMBERS.get(unit, unit)}s" if unit > 1 else "")
                covers.append((label, cost.costs(_plane_widths(n, order, removed, unit)),
                               functools.partial(plane_cover, n, order, removed, unit)))
    return covers


_NUMBERS = {2: "two", 3: "three", 4: "four", 8: "eight"}


def _choose(n: int, workers: int, cost: CostModel):
    return min(candidate_covers(n, workers, cost),
               key=lambda c: (makespan(c[1], workers), len(c[1])))


@functools.lru_cache(maxsize=128)
def _best_cover(n: int, workers: int, cost: CostModel) -> tuple[str, tuple[Task, ...]]:
    name, _, build = _choose(n, workers, cost)
    tasks = build()
    widths = [task.width for task in tasks]
    order = sorted(range(len(tasks)), key=lambda t: (-widths[t], t))  # widest first, stable
    return name, tuple(tasks[t] for t in order)


def plan(n: int, workers: int, cost: CostModel) -> tuple[str, list[Task]]:
    """The cover of n items with the shortest estimated run time on
    `workers` workers under the routine's cost model, and its name; the
    tasks widest first (the longest first, for every model here).

    Parameters
    ----------
    n : int
        The number of items (columns, rows).
    workers : int
        The number of calls that run at once.
    cost : CostModel
        The routine's cost of a call by width (tolvanex.parallel.costs).

    Returns
    -------
    (str, list of Task)
        The cover's name and its tasks; ("single", [one task]) for one
        worker, ("single", []) for no items.

    Examples
    --------
    >>> from tolvanex.parallel.costs import COUPLING
    >>> name, tasks = plan(64, 3, COUPLING)
    >>> len(tasks)
    3
    """
    if n <= 0:
        return "single", []
    if workers <= 1:
        return "single", single_cover(n)
    name, tasks = _best_cover(n, workers, cost)
    return name, list(tasks)


@dataclass(frozen=True)
class Estimate:
    """What the cost model expects of `plan(n, workers, cost)`."""

    cover: str
    calls: int
    work: float      # sum of the calls' costs / the cost of one call
    speedup: float   # cost of one call / estimated makespan
    workers: int = 1

    @property
    def efficiency(self) -> float:
        """Expected speed-up per worker, before the share of the machine
        that concurrent calls get."""
        return self.speedup / self.workers


def estimate(n: int, workers: int, cost: CostModel) -> Estimate:
    """The model's figures for the cover `plan` picks.

    Examples
    --------
    >>> from tolvanex.parallel.costs import COUPLING
    >>> round(estimate(800, 15, COUPLING).work, 2)
    1.22
    """
    one = cost.costs([n])[0]
    if workers <= 1 or n <= 1:
        return Estimate("single", 1, 1.0, 1.0, max(1, workers))
    name, costs, _ = _choose(n, workers, cost)
    return Estimate(name, len(costs), sum(costs) / one, one / makespan(costs, workers), workers)
