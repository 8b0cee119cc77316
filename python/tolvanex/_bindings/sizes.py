"""The library's one reading and one writing of memory sizes
(tvm_parse_size, tvm_format_size)."""

from __future__ import annotations

import ctypes
import numbers
from typing import Union

from .context_layout import CONTEXT_P, Context, _models

_FUNCTIONS: dict = {}


def _function(name: str):
    if name not in _FUNCTIONS:
        fn = getattr(_models(), name)
        if name == "tvm_parse_size":
            fn.argtypes = (ctypes.c_char_p, ctypes.POINTER(ctypes.c_int64), CONTEXT_P)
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
    # The context straight from tvm_context_init, not a Run: a Run reads its
    # memory limit through this very function.
    value, context = ctypes.c_int64(0), Context()
    _models().tvm_context_init(ctypes.byref(context))
    if _function("tvm_parse_size")(shown.encode("utf-8", "replace"), ctypes.byref(value),
                                   ctypes.byref(context)) != 0:
        raise ValueError(f"{what}: {context.status.message.decode('utf-8', 'replace')}")
    return int(value.value)


def format_size(size: float) -> str:
    """Bytes in the library's words ("26.8 GiB", "1.5 KiB", "12 B")."""
    text = ctypes.create_string_buffer(32)
    _function("tvm_format_size")(float(size), text, len(text))
    return text.value.decode()
