"""Splitting one all-pairs column scoring into independent library calls.

A pair's score depends only on its two columns (and on N, q, g and the log
flag), so the columns can be cut into contiguous blocks and each call made on
the union of a few blocks: it scores every pair inside that union. A plan is
a plain list of `Task`s; each names the blocks of its call and the block
pairs whose scores it owns, and every block pair (a, b), a <= b, is owned by
exactly one task. The tasks share nothing, so they can run in any order on
any worker, in threads here or on a distributed engine.

Covers, and the work they repeat (a call on w columns scores w(w+1)/2 pairs):

* single: one call on all columns, nothing repeated.
* pairs of B blocks: one call per pair of blocks, B(B-1)/2 calls of 2 blocks
  each; every off-diagonal block pair is scored once but each diagonal block
  B-1 times, so about half of all scored pairs are repeats (2x the work).
  With three blocks of 0.41, 0.41 and 0.17 of the columns it suits two
  workers: A+B on one, A+C and B+C on the other (1.37x the work, all wide).
* projective plane of prime order p: B = p^2+p+1 blocks are the points of
  the plane over GF(p) and the calls are its p^2+p+1 lines, p+1 blocks each;
  any two points lie on exactly one line, so every off-diagonal block pair is
  scored once and each diagonal block p+1 times. The work is (p+1)^2/(p^2+p+1)
  times that of one call: 1.29 (p=2), 1.23 (3), 1.16 (5), 1.12 (7),
  1.08 (11), 1.07 (13).

`plan` picks, among these, the cover with the shortest estimated run time on
the given number of workers (longest task first onto the least loaded
worker), counting each call's fixed and per-column costs too (below).
Columns keep their order inside every call, so the lower column of a pair
stays the lower one and each pair is scored exactly as in one call.
"""

from __future__ import annotations

import functools
import heapq
from dataclasses import dataclass

import numpy as np

# The cost model of one call on w columns, in units of the cost of scoring
# one pair: a fixed part (the log table over N rows, the scratch, the Python
# side), a part per column (the per-column passes over the N rows, and the
# partly filled group of pairs the library scores together at the end of
# each column's run) and the w(w+1)/2 pairs. Measured on the library's
# AVX2 path at N = 10000, q = 21 (narrow calls cost more per pair than
# wide ones, which the per-column term stands for).
CALL_COST = 8.0
COLUMN_COST = 9.0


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


def block_ranges(ncol: int, count: int) -> list[tuple[int, int]]:
    """`count` contiguous column ranges whose sizes differ by at most one."""
    base, extra = divmod(ncol, count)
    ranges, start = [], 0
    for b in range(count):
        stop = start + base + (1 if b < extra else 0)
        ranges.append((start, stop))
        start = stop
    return ranges


def _tasks_from_groups(ranges, groups) -> list[Task]:
    """Tasks from groups of block numbers; each block pair goes to the first
    group that holds both blocks (a block's own pair to its first group)."""
    taken: set[tuple[int, int]] = set()
    tasks = []
    for group in groups:
        group = sorted(group)
        owned = []
        for x, a in enumerate(group):
            for y in range(x, len(group)):
                key = (a, group[y])
                if key not in taken:
                    taken.add(key)
                    owned.append((x, y))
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


def plane_lines(p: int) -> list[list[int]]:
    """The lines of the projective plane over GF(p), p prime, as lists of
    point numbers 0 .. p^2+p. Points and lines are the normalised non-zero
    vectors of GF(p)^3 (first non-zero coordinate 1); point x lies on line l
    when x . l = 0 mod p."""
    vectors = [(1, a, b) for a in range(p) for b in range(p)]
    vectors += [(0, 1, b) for b in range(p)] + [(0, 0, 1)]
    v = np.array(vectors, dtype=np.int64)
    incidence = (v @ v.T) % p == 0
    return [np.flatnonzero(row).tolist() for row in incidence]


def plane_cover(ncol: int, p: int) -> list[Task]:
    count = p * p + p + 1
    return _tasks_from_groups(block_ranges(ncol, count), plane_lines(p))


def _primes(limit: int):
    return [p for p in range(2, limit + 1) if all(p % d for d in range(2, int(p**0.5) + 1))]


def call_cost(width: int) -> float:
    return CALL_COST + COLUMN_COST * width + width * (width + 1) / 2


def _call_costs(widths) -> list[float]:
    return [call_cost(w) for w in widths]


def candidate_covers(ncol: int):
    """(name, estimated task costs, builder) of every cover that fits."""
    covers = [("single", _call_costs([ncol]), lambda: single_cover(ncol))]
    for share in (0.38, 0.40, 0.414, 0.43):
        first = int(round(share * ncol))
        if 1 <= first and 2 * first < ncol:
            widths = [2 * first, ncol - first, ncol - first]
            covers.append((f"uneven pairs of 3 blocks ({first}, {first}, {ncol - 2 * first})",
                           _call_costs(widths),
                           functools.partial(uneven_triple_cover, ncol, first)))
    for count in range(2, min(ncol, 12) + 1):
        sizes = [b - a for a, b in block_ranges(ncol, count)]
        widths = [sizes[a] + sizes[b] for a in range(count) for b in range(a + 1, count)]
        covers.append((f"pairs of {count} blocks", _call_costs(widths),
                       functools.partial(pairs_cover, ncol, count)))
    for p in _primes(int(ncol**0.5) + 1):
        count = p * p + p + 1
        if count <= ncol:
            sizes = [b - a for a, b in block_ranges(ncol, count)]
            widths = [sum(sizes[k] for k in line) for line in plane_lines(p)]
            covers.append((f"projective plane of order {p}", _call_costs(widths),
                           functools.partial(plane_cover, ncol, p)))
    return covers


def makespan(costs, workers: int) -> float:
    """Estimated run time: longest task first onto the least loaded worker."""
    loads = [0.0] * max(1, min(workers, len(costs)))
    for cost in sorted(costs, reverse=True):
        heapq.heappush(loads, heapq.heappop(loads) + cost)
    return max(loads)


@functools.lru_cache(maxsize=64)
def _best_cover(ncol: int, workers: int) -> tuple[str, tuple[Task, ...]]:
    name, _, build = min(candidate_covers(ncol),
                         key=lambda c: (makespan(c[1], workers), len(c[1])))
    return name, tuple(build())


def plan(ncol: int, workers: int) -> tuple[str, list[Task]]:
    """The cover of `ncol` columns with the shortest estimated time on
    `workers` workers, and its name."""
    if ncol <= 0:
        return "single", []
    if workers <= 1:
        return "single", single_cover(ncol)
    name, tasks = _best_cover(ncol, workers)
    return name, list(tasks)
