"""The controls of a call as a host gives them, read the one way every
binding, routine and analysis reads them: `jobs` (`thread_count`, -1 for
every core this process may run on) and `memory_limit` (`limit_bytes`, and
the budget a job runs under, `memory_budget`). They sit with the bindings
because the companion's bindings resolve them too; tolvanex.parallel
(executors, memory) re-exports them with the rest of its rules.
"""

from __future__ import annotations

import os
from typing import Optional, Union

from ..errors import Budget
from .context import Run
from .convert import as_int
from .sizes import parse_size


def available_cores() -> int:
    """The cores this process may run on (what jobs=-1 means).

    Examples
    --------
    >>> available_cores() >= 1
    True
    """
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def thread_count(jobs) -> int:
    """The number of threads `jobs` asks for on this machine: jobs itself,
    or every available core for -1 (the rule in tolvanex.parallel).

    Raises
    ------
    ValueError
        jobs is not an integer, is 0 or is below -1.
    """
    jobs = as_int(jobs, "jobs", -1)
    if jobs == 0:
        raise ValueError("jobs: a positive thread count or -1 (every core) expected")
    return available_cores() if jobs == -1 else jobs


def limit_bytes(memory_limit: Union[str, int, float], what: str = "memory_limit") -> int:
    """A routine's `memory_limit` in bytes as the library takes it: 0 (or
    "0") for no limit, else a size as `parse_size` reads it ("2G"; a number
    without a unit is GiB).

    Examples
    --------
    >>> limit_bytes(0), limit_bytes("0"), limit_bytes("1e9B"), limit_bytes(2)
    (0, 0, 1000000000, 2147483648)
    """
    return parse_size(memory_limit, what)


def memory_budget(memory_limit: Union[None, str, int, float] = None) -> Optional[Budget]:
    """The bytes a job may use: `memory_limit`, else $TOLVANEX_MEMORY_LIMIT,
    else what this machine has available for this process.

    Parameters
    ----------
    memory_limit : str, int or float, optional
        A size (see `parse_size`); 0 for no limit. So is 0 in the
        environment variable.

    Returns
    -------
    Budget or None
        None for no limit: 0 asked for, or nothing set and the machine
        does not say.

    Raises
    ------
    ValueError
        `memory_limit` or the environment variable is not a size.

    Examples
    --------
    >>> memory_budget("3G")
    Budget(bytes=3221225472, source='memory_limit')
    >>> memory_budget(0) is None
    True
    """
    return Run(memory_limit=memory_limit).budget()
