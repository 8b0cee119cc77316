"""The run context of libTolvanexModels (tvm_context): the one binding of
its controls, its statistics and its status channel.

Every call into the companion library goes through `Run`:

    run = Run(threads=jobs, memory_limit=limit, progress=progress)
    run.check(function(..., run.pointer))   # raises the package's errors
    run.statistics                          # estimate, peak, stages, ...

`Run.check` maps the library's status codes to one exception hierarchy
(`tolvanex.errors`), the same for every topic; a progress callback that
returns False or raises stops the run, which raises `Cancelled` (the
callback's own exception, when it raised one, is chained to it).
"""

from __future__ import annotations

import ctypes
from typing import Callable, NamedTuple, Optional

from .context_layout import (  # noqa: F401  (the layout's names are this module's API)
    BAD_ARGUMENT, BLAS, CANCELLED, CONTEXT_P, INTERNAL, IO_ERROR, ISA, MEMORY_BUDGET,
    MESSAGE_SIZE, NOT_RIGID, NUMERICAL, OK, OUT_OF_MEMORY, PROGRESS, STAGE_NAME_SIZE, STAGES,
    TOO_LARGE, Context, Progress, StageTime, Status, _models)
from .sizes import parse_size
from ..errors import Budget, Cancelled, JobTooLarge, LibraryFault, NotRigid, NumericalError


class Statistics(NamedTuple):
    """What a call reports about itself.

    Attributes
    ----------
    budget : Budget or None
        The memory limit it ran under (None: no limit).
    estimate : int
        Its own estimate of its peak in bytes (0: none stated).
    peak : int
        The most its accounted buffers held at once, in bytes.
    disk : int
        The most it had on disk at once, in bytes.
    seconds : float
        Wall-clock time.
    threads : int
        The threads it ran on.
    stages : dict
        Seconds per stage, in the order the stages began.
    """

    budget: Optional[Budget]
    estimate: int
    peak: int
    disk: int
    seconds: float
    threads: int
    stages: dict


def memory_limit_code(memory_limit) -> int:
    """The context's memory_limit for a host's value: None is the budget
    rule, 0 no limit, anything else a size (a number alone is GiB)."""
    if memory_limit is None:
        return MEMORY_BUDGET
    return parse_size(memory_limit)


class Run:
    """One call's context: build it with the controls, pass `pointer` as the
    call's last argument, then `check` its return code.

    Parameters
    ----------
    threads : int
        0 or 1 the calling thread, k > 1 k threads, -1 every core.
    memory_limit : None, int, float or str
        None: the library's budget rule (TOLVANEX_MEMORY_LIMIT, else what
        the machine has free); 0: no limit; a size ("4G"; a number alone is
        GiB).
    progress : callable, optional
        progress(stage, done, total); returning False (or raising) stops
        the run.
    blas : {"single", "host"}
    isa : {"auto", "baseline", "avx2", "avx2-fma"}
    scratch_directory : str, optional
        Where work that does not fit in memory may go.
    """

    def __init__(self, threads: int = 1, memory_limit=None, progress: Optional[Progress] = None,
                 blas: str = "single", isa: str = "auto",
                 scratch_directory: Optional[str] = None):
        if blas not in BLAS:
            raise ValueError(f"blas must be one of {', '.join(BLAS)}, not {blas!r}")
        if isa not in ISA:
            raise ValueError(f"isa must be one of {', '.join(ISA)}, not {isa!r}")
        self.context = Context()
        _models().tvm_context_init(ctypes.byref(self.context))
        self.context.threads = int(threads)
        self.context.memory_limit = memory_limit_code(memory_limit)
        self.context.blas = BLAS[blas]
        self.context.isa = ISA[isa]
        self._scratch = None
        if scratch_directory is not None:
            self._scratch = ctypes.c_char_p(str(scratch_directory).encode())
            self.context.scratch_directory = self._scratch
        self._callback_error: Optional[BaseException] = None
        self._callback = PROGRESS()
        if progress is not None:
            def report(stage, done, total, _user):
                try:
                    return 1 if progress(stage.decode("utf-8", "replace"), done, total) is False \
                        else 0
                except BaseException as err:  # never unwind through C
                    self._callback_error = err
                    return 1
            self._callback = PROGRESS(report)
        self.context.progress = self._callback

    @property
    def pointer(self):
        """The context as the call's argument."""
        return ctypes.byref(self.context)

    @property
    def message(self) -> str:
        """The status line of the last call."""
        return self.context.status.message.decode("utf-8", "replace")

    def budget(self) -> Optional[Budget]:
        """The budget a call with this context runs under (None: no limit).

        Raises ValueError when TOLVANEX_MEMORY_LIMIT is not a size."""
        bytes_ = ctypes.c_int64(0)
        self.check(_models().tvm_memory_budget(ctypes.byref(bytes_), self.pointer))
        return Budget(int(bytes_.value), self.context.budget_source.decode()) \
            if bytes_.value else None

    @property
    def statistics(self) -> Statistics:
        c = self.context
        stages = {c.stages[s].name.decode(): float(c.stages[s].seconds)
                  for s in range(c.stage_count)}
        budget = Budget(int(c.budget_bytes), c.budget_source.decode()) if c.budget_bytes else None
        return Statistics(budget, int(c.estimate_bytes), int(c.peak_bytes), int(c.disk_bytes),
                          float(c.seconds), int(c.threads_used), stages)

    def check(self, code: int, loose: Optional[list] = None,
              io: Callable[[str], BaseException] = OSError) -> None:
        """Raises the package's exception for a failed call's status; `io`
        is what an I/O failure raises (a reader whose file's content is at
        fault says ValueError, as for any bad input)."""
        if code == OK:
            return
        raise error_for(code, self.message, self.statistics, loose, io) \
            from self._callback_error


def error_for(code: int, message: str, statistics: Optional[Statistics] = None,
              loose: Optional[list] = None,
              io: Callable[[str], BaseException] = OSError) -> BaseException:
    """The exception of the package's hierarchy for a status code."""
    if code == BAD_ARGUMENT:
        return ValueError(message)
    if code == NOT_RIGID:
        return NotRigid(message, loose)
    if code == TOO_LARGE:
        return JobTooLarge(message, statistics.estimate if statistics else 0,
                           statistics.budget if statistics else None)
    if code == OUT_OF_MEMORY:
        return MemoryError(message)
    if code == IO_ERROR:
        return io(message)
    if code == CANCELLED:
        return Cancelled(message)
    if code == NUMERICAL:
        return NumericalError(message)
    return LibraryFault(f"libTolvanexModels: {message} (status {code})")
