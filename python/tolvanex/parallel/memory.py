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

import ctypes
import numbers
import os
import pathlib
from typing import NamedTuple, Optional, Union

from .. import _library

ENV_VAR = "TOLVANEX_MEMORY_LIMIT"
SIZE_GRAMMAR = ("a number with an optional unit B, K, M, G or T (also KB, KiB, ...; powers of "
                "1024); a number alone is GiB; 0 is no limit")


class _Status(ctypes.Structure):
    _fields_ = [("code", ctypes.c_int), ("message", ctypes.c_char * 1024)]


_PARSE: list = []


def _parse_function():
    if not _PARSE:
        parse = _library.load_models().tvm_parse_size
        parse.argtypes = (ctypes.c_char_p, ctypes.POINTER(ctypes.c_int64),
                          ctypes.POINTER(_Status))
        parse.restype = ctypes.c_int
        _PARSE.append(parse)
    return _PARSE[0]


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
    if isinstance(text, bool) or not isinstance(text, (str, numbers.Real)):
        raise ValueError(f"{what}: a size such as 4G, 512M or 1.5 GiB is expected, got "
                         f"{text!r}")
    if isinstance(text, str):
        shown = text
    elif isinstance(text, numbers.Integral):
        shown = str(int(text))
    else:
        shown = repr(float(text))
    if "\0" in shown:
        raise ValueError(f"{what}: a size such as 4G, 512M or 1.5 GiB is expected, got "
                         f"{text!r}")
    value, status = ctypes.c_int64(0), _Status()
    if _parse_function()(shown.encode("utf-8", "replace"), ctypes.byref(value),
                         ctypes.byref(status)) != 0:
        raise ValueError(f"{what}: {status.message.decode('utf-8', 'replace')}")
    return int(value.value)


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


def format_size(size: float) -> str:
    """Bytes in the unit that suits them ("26.8 GiB").

    Examples
    --------
    >>> format_size(28.8e9), format_size(1536), format_size(12)
    ('26.8 GiB', '1.5 KiB', '12 B')
    """
    if not _FORMAT:  # the library's own words, so that every host reads alike
        form = _library.load_models().tvm_format_size
        form.argtypes = (ctypes.c_double, ctypes.c_char_p, ctypes.c_size_t)
        form.restype = ctypes.c_int
        _FORMAT.append(form)
    text = ctypes.create_string_buffer(32)
    _FORMAT[0](float(size), text, len(text))
    return text.value.decode()


_FORMAT: list = []


def _meminfo_available(path: str = "/proc/meminfo") -> Optional[int]:
    try:
        with open(path) as f:
            for line in f:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except (OSError, ValueError, IndexError):
        pass
    return None


def _read_number(path: pathlib.Path) -> Optional[int]:
    try:
        text = path.read_text().strip()
    except OSError:
        return None
    return int(text) if text.isdigit() else None


def _cgroup_room() -> Optional[int]:
    """What is left under this process's cgroup memory limit (v2, then v1),
    or None without a limit."""
    try:
        lines = pathlib.Path("/proc/self/cgroup").read_text().splitlines()
    except OSError:
        return None
    for line in lines:
        parts = line.split(":", 2)
        if len(parts) != 3:
            continue
        hierarchy, controllers, where = parts
        if hierarchy == "0" and controllers == "":  # cgroup v2
            base = pathlib.Path("/sys/fs/cgroup") / where.lstrip("/")
            limit, used = base / "memory.max", base / "memory.current"
        elif "memory" in controllers.split(","):
            base = pathlib.Path("/sys/fs/cgroup/memory") / where.lstrip("/")
            limit, used = base / "memory.limit_in_bytes", base / "memory.usage_in_bytes"
        else:
            continue
        cap, current = _read_number(limit), _read_number(used)
        # v1 writes a huge number for "no limit"; v2 writes "max".
        if cap is not None and cap < 1 << 60:
            return max(0, cap - (current or 0))
    return None


class JobTooLarge(MemoryError):
    """A job refused before it started: its memory estimate exceeds the
    budget (`memory_budget`). The message gives both.

    Attributes
    ----------
    need : int
        The estimate in bytes.
    budget : Budget
        What was allowed, and why.
    """

    def __init__(self, message: str, need: int, budget: "Budget"):
        super().__init__(message)
        self.need, self.budget = need, budget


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


class Budget(NamedTuple):
    """How many bytes a job may use, and where that figure comes from.

    Examples
    --------
    >>> Budget(2 ** 30, "memory_limit").describe()
    '1.0 GiB (memory_limit)'
    """

    bytes: int
    source: str

    def describe(self) -> str:
        return f"{format_size(self.bytes)} ({self.source})"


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
    if memory_limit is not None:
        limit = parse_size(memory_limit)
        return Budget(limit, "memory_limit") if limit else None
    env = os.environ.get(ENV_VAR)
    if env:
        limit = parse_size(env, ENV_VAR)
        return Budget(limit, ENV_VAR) if limit else None
    available = _meminfo_available()
    room = _cgroup_room()
    if room is not None and (available is None or room < available):
        return Budget(room, "left under this process's cgroup memory limit")
    if available is not None:
        return Budget(available, "MemAvailable in /proc/meminfo")
    return None
