"""The exceptions every part of the package raises for the library's
failures, one hierarchy for every call into libTolvanexModels.

Each is the Python built-in a caller would catch anyway (a bad argument is a
ValueError, a job over the budget a MemoryError, a cancelled run a
KeyboardInterrupt), with the library's one-line message and, where it says
more, attributes to act on.
"""

from __future__ import annotations

from typing import NamedTuple, Optional

__all__ = ["Budget", "Cancelled", "JobTooLarge", "LibraryFault", "NotRigid", "NumericalError"]


class Budget(NamedTuple):
    """How many bytes a job may use, and where that figure comes from.

    Examples
    --------
    >>> Budget(2 ** 30, "memory_limit").source
    'memory_limit'
    """

    bytes: int
    source: str

    def describe(self) -> str:
        """The budget in the library's words, e.g. '1.0 GiB (memory_limit)'."""
        from ._bindings.sizes import format_size
        return f"{format_size(self.bytes)} ({self.source})"


class JobTooLarge(MemoryError):
    """A job refused before it started: its memory estimate exceeds the
    budget. The message gives both.

    Attributes
    ----------
    need : int
        The estimate in bytes (0 when the refusal did not state it).
    budget : Budget or None
        What was allowed, and why.
    """

    def __init__(self, message: str, need: int = 0, budget: Optional[Budget] = None):
        super().__init__(message)
        self.need, self.budget = need, budget


class NotRigid(ValueError):
    """The network does not hold together: it falls into pieces, (ANM)
    holds some nodes by fewer than three springs, or has more zero modes
    than its rigid motions (a hinge, nodes nearly on a line or in a plane).

    Attributes
    ----------
    loose : list of int
        The loose nodes (0-based, ascending): every node outside the
        largest piece, or the nodes held too loosely.
    """

    def __init__(self, message: str, loose: Optional[list] = None):
        super().__init__(message)
        self.loose = list(loose or [])


class Cancelled(KeyboardInterrupt):
    """The run was stopped by its progress callback (it returned False or
    raised), or by Ctrl-C while the library worked."""


class NumericalError(ArithmeticError):
    """A solver did not converge or lost the accuracy it states (for
    example correlations that are not positive definite)."""


class LibraryFault(RuntimeError):
    """A fault inside libTolvanexModels; the message says where. Please
    report it."""
