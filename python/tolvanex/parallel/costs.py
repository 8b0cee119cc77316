"""The measured cost of one call of each split routine, as the planner
(tolvanex.parallel.planner) takes it: the estimated cost of a call on each
of a list of widths.

Coupling scores (`CouplingCost`, `COUPLING`), in units of the cost of
scoring one pair: a fixed part per call (the log table over N rows, the
scratch, the Python side), a part per column (the per-column passes over
the N rows, and the partly filled group of pairs the library scores
together at the start of each column's run) and the w(w+1)/2 pairs.
Measured on the library's AVX2 path at N = 2000, 10000 and 20000, q = 21,
widths 8 to 800 (the ratios hardly change with N). A call on w columns
costs about 1 + (8 w + 60) / w^2 times its pairs: 1.02 at w = 400, 1.07 at
128, 1.14 at 64. With the repeated fraction of a cover about w/n (see the
planner), the total work of the best cover is about (1 + w/n)(1 + 8/w),
lowest near w = sqrt(8 n). What the model expects of the plan on 15
workers (`planner.estimate(n, 15, COUPLING)`):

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

Pseudo-inverse tasks (`InversionCost`), in units of one term (a multiply
and a division, about 0.4 ns on one core here): a task of u rows (padded to
a multiple of four) over c used positions computes u(u+1)/2 c terms, stacks
its row blocks of the two eigenvector matrices (u c elements each), makes
one call per chunk of at most u positions (ctypes and the kernel's set-up,
the GIL taken back after it) and has a fixed part (buffers, the copy-out of
its owned blocks). At n = 6000 on 15 workers the plan is the plane of order
11 or 13 (133 or 183 tasks of 550 or 460 rows; 9% or 8% more terms than one
call, padding included, but the small calls run about as much faster per
term, so the tasks in sequence take as long as one call).
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Sequence

import numpy as np


@dataclass(frozen=True)
class CouplingCost:
    """A coupling call on w columns: fixed + (per_column + padding) w +
    w(w+1)/2, the padding being the lanes of the last half-group of
    `unit` lanes that a width not a multiple of `unit` leaves unused.

    Examples
    --------
    >>> COUPLING.costs([8, 10])
    [98.0, 145.0]
    """

    fixed: float = 30.0
    per_column: float = 4.0
    unit: int = 4  # the library counts a column's pairs by halves of four lanes

    def costs(self, widths: Sequence[int]) -> list[float]:
        w = np.asarray(widths, dtype=np.float64)
        padding = -np.asarray(widths, dtype=np.int64) % self.unit
        return (self.fixed + (self.per_column + padding) * w + w * (w + 1) / 2).tolist()


COUPLING = CouplingCost()


@dataclass(frozen=True)
class InversionCost:
    """A pseudo-inverse task on `width` rows over `positions` used
    positions (see the module text).

    Examples
    --------
    >>> InversionCost(positions=4).costs([4])
    [1500232.0]
    """

    positions: int
    gather: float = 6.0
    per_call: float = 5.0e5
    per_task: float = 1.0e6
    unit: int = 4  # rows are padded to a multiple of the widest vector's doubles

    def padded(self, rows: int) -> int:
        return -(-rows // self.unit) * self.unit

    def costs(self, widths: Sequence[int]) -> list[float]:
        costs = []
        c = self.positions
        for rows in widths:
            u = self.padded(int(rows))
            calls = -(-c // u) if c and u else 0
            costs.append(u * (u + 1) / 2 * c + self.gather * 2 * u * c
                         + self.per_call * calls + self.per_task)
        return costs
