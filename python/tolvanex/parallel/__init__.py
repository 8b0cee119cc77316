"""The parallel layer: splitting one library call into independent calls
(`planner`, with each split routine's cost model in `costs`) and running
them (`executors`: threads here; tolvanex.parallel.cluster: a Dask cluster).

``jobs`` and ``client``: one rule for every routine that takes them
(mutual_information, mutual_information_many, pseudo_inverse). ``jobs`` is
how many calls run at once:

* without a client, the number of threads of this process (-1: every core
  this process may run on, `executors.available_cores`; 1, the default: one
  call on the calling thread);
* with a client, the width the plan is made for, the calls running on the
  cluster's worker threads: jobs when it is above 1, else (1, the default,
  or -1) all of the cluster's threads at the time of the call.

Every split gives the bits of one call, whatever jobs and client are.
0, values below -1 and non-integers are refused with ValueError.
"""

from .costs import COUPLING, CouplingCost, InversionCost
from .executors import (PROGRESS_CELLS, Call, Executor, Piece, ThreadExecutor,
                        available_cores, plan_width, progress_bar, thread_count)
from .planner import CostModel, Estimate, Task, estimate, makespan, plan

__all__ = [
    "COUPLING", "Call", "CostModel", "CouplingCost", "Estimate", "Executor", "InversionCost",
    "PROGRESS_CELLS", "Piece", "Task", "ThreadExecutor", "available_cores", "estimate",
    "makespan", "plan", "plan_width", "progress_bar", "thread_count",
]
