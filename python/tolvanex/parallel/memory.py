"""The memory a job may use on this machine, and the one rule that refuses a
job too large for it before any of its work starts.

A job's budget is, in this order: the caller's ``memory_limit``; the
environment variable TOLVANEX_MEMORY_LIMIT; what the machine has free for
this process: the kernel's MemAvailable (/proc/meminfo), or what is left
under this process's cgroup memory limit when that is smaller.

Sizes have one grammar in every host (the command line, this package, R and
the environment variable), read by libTolvanexModels' ``tvm_parse_size``: a
number with an optional unit, case-insensitive, spaces allowed: B; K, KB,
KiB; M, MB, MiB; G, GB, GiB; T, TB, TiB. Every unit is a power of 1024 (K =
KB = KiB = 1024 bytes), and a number without a unit is GiB: ``"4"`` and
``4`` are 4 GiB, ``"512M"`` 512 MiB, ``"4096B"`` 4096 bytes. Zero (``0``,
``"0"``, ``"0G"``) is no limit, in every host, as the library reads it.
"""

from __future__ import annotations

from typing import Union

from .._bindings import sizes as _sizes
# The budget rule and a call's limit sit with the bindings, which apply
# them too; the layers above read them here.
from .._bindings.controls import limit_bytes, memory_budget  # noqa: F401
from ..errors import Budget, JobTooLarge  # noqa: F401

ENV_VAR = "TOLVANEX_MEMORY_LIMIT"
SIZE_GRAMMAR = ("a number with an optional unit B, K, M, G or T (also KB, KiB, ...; powers of "
                "1024); a number alone is GiB; 0 is no limit")


def parse_size(text: Union[str, int, float], what: str = "memory_limit") -> int:
    """Bytes from a size such as ``"4G"``, ``"512 MiB"`` or ``4`` (GiB).

    Parameters
    ----------
    text : str, int or float
        A number with an optional unit (B, K, M, G, T; KB and KiB are K:
        every unit a power of 1024); a number without a unit, or a Python
        number, is GiB. At most 64 TiB; zero is 0 (no limit), any other
        size at least 1 byte.
    what : str
        How error messages name it.

    Returns
    -------
    int

    Raises
    ------
    ValueError
        Not a size, named by `what`.
    OSError
        libTolvanexModels, which reads every size, is not found.

    Examples
    --------
    >>> parse_size("1.5G"), parse_size(4), parse_size("2 MiB"), parse_size("4096B")
    (1610612736, 4294967296, 2097152, 4096)
    >>> parse_size("0"), parse_size(0)
    (0, 0)
    """
    return _sizes.parse_size(text, what)


def format_size(size: float) -> str:
    """Bytes in the unit that suits them ("26.8 GiB").

    Examples
    --------
    >>> format_size(28.8e9), format_size(1536), format_size(12)
    ('26.8 GiB', '1.5 KiB', '12 B')
    """
    return _sizes.format_size(size)


def refuse_if_too_large(need: int, what: str, memory_limit=None, hint: str = "") -> None:
    """Raises JobTooLarge when `need` bytes exceed the budget.

    Parameters
    ----------
    need : int
        The job's estimate in bytes.
    what : str
        The job, for the message ("the dense ANM of 20000 nodes").
    memory_limit : int or str, optional
        As `memory_budget` takes it.
    hint : str
        What would fit instead, appended to the message.

    Raises
    ------
    JobTooLarge

    Examples
    --------
    >>> try:
    ...     refuse_if_too_large(3 * 2 ** 30, "this job", "1G")
    ... except JobTooLarge as err:
    ...     print(err)
    this job needs about 3.0 GiB; the budget is 1.0 GiB (memory_limit)
    """
    budget = memory_budget(memory_limit)
    if budget is not None and need > budget.bytes:
        raise JobTooLarge(f"{what} needs about {format_size(need)}; the budget is "
                          f"{budget.describe()}" + (f"; {hint}" if hint else ""), need, budget)
