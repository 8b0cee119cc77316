"""Deprecated: the planner of the split calls is tolvanex.parallel.planner
(covers, `plan`, `makespan`, `estimate`), the coupling calls' cost model
tolvanex.parallel.costs.COUPLING and the thread pool
tolvanex.parallel.executors. This module re-exports them under their old
names and warns (DeprecationWarning) when imported.
"""

from __future__ import annotations

import warnings

from .parallel import planner as _planner
from .parallel.costs import COUPLING, CouplingCost
from .parallel.executors import available_cores, settle, thread_pool
from .parallel.planner import (Estimate, Task, block_ranges, field_tables, makespan,
                               pairs_cover, plane_cover, plane_lines, single_cover,
                               uneven_triple_cover)

warnings.warn("tolvanex.blocking is deprecated; use tolvanex.parallel.planner "
              "(and tolvanex.parallel.costs.COUPLING for the coupling calls' costs)",
              DeprecationWarning, stacklevel=2)

CALL_COST = COUPLING.fixed
COLUMN_COST = COUPLING.per_column
LANE_HALF = COUPLING.unit


def call_cost(width: int) -> float:
    """The coupling cost model's cost of a call on `width` columns."""
    return COUPLING.costs([width])[0]


def _model(column_cost: float) -> CouplingCost:
    return COUPLING if column_cost == COUPLING.per_column else CouplingCost(per_column=column_cost)


def candidate_covers(ncol: int, workers: int = 1, column_cost: float = COLUMN_COST):
    """planner.candidate_covers under the coupling cost model."""
    return _planner.candidate_covers(ncol, workers, _model(column_cost))


def plan(ncol: int, workers: int, column_cost: float = COLUMN_COST):
    """planner.plan under the coupling cost model."""
    return _planner.plan(ncol, workers, _model(column_cost))


def estimate(ncol: int, workers: int) -> Estimate:
    """planner.estimate under the coupling cost model."""
    return _planner.estimate(ncol, workers, COUPLING)


__all__ = [
    "CALL_COST", "COLUMN_COST", "Estimate", "LANE_HALF", "Task", "available_cores",
    "block_ranges", "call_cost", "candidate_covers", "estimate", "field_tables", "makespan",
    "pairs_cover", "plan", "plane_cover", "plane_lines", "settle", "single_cover",
    "thread_pool", "uneven_triple_cover",
]
