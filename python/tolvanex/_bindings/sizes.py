"""The library's one reading and one writing of memory sizes
(tvm_parse_size, tvm_format_size)."""

from __future__ import annotations

import ctypes
import numbers
from typing import Union

from . import library as _library

_FUNCTIONS: dict = {}


class _Status(ctypes.Structure):
    _fields_ = [("code", ctypes.c_int), ("message", ctypes.c_char * 1024)]


def _function(name: str):
    if name not in _FUNCTIONS:
        fn = getattr(_library.load_models(), name)
        if name == "tvm_parse_size":
            fn.argtypes = (ctypes.c_char_p, ctypes.POINTER(ctypes.c_int64),
                           ctypes.POINTER(_Status))
        else:
            fn.argtypes = (ctypes.c_double, ctypes.c_char_p, ctypes.c_size_t)
        fn.restype = ctypes.c_int
        _FUNCTIONS[name] = fn
    return _FUNCTIONS[name]


def parse_size(text: Union[str, int, float], what: str = "memory_limit") -> int:
    """Bytes from a size such as "4G", "512 MiB" or 4 (a number alone is GiB);
    ValueError naming `what` for anything else."""
    expected = f"{what}: a size such as 4G, 512M or 1.5 GiB is expected, got {text!r}"
    if isinstance(text, bool) or not isinstance(text, (str, numbers.Real)):
        raise ValueError(expected)
    if isinstance(text, str):
        shown = text
    elif isinstance(text, numbers.Integral):
        shown = str(int(text))
    else:
        shown = repr(float(text))
    if "\0" in shown:
        raise ValueError(expected)
    value, status = ctypes.c_int64(0), _Status()
    if _function("tvm_parse_size")(shown.encode("utf-8", "replace"), ctypes.byref(value),
                                   ctypes.byref(status)) != 0:
        raise ValueError(f"{what}: {status.message.decode('utf-8', 'replace')}")
    return int(value.value)


def format_size(size: float) -> str:
    """Bytes in the library's words ("26.8 GiB", "1.5 KiB", "12 B")."""
    text = ctypes.create_string_buffer(32)
    _function("tvm_format_size")(float(size), text, len(text))
    return text.value.decode()
