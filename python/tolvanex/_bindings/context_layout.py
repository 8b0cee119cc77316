"""The C layout of libTolvanexModels' run context (tvm_context, tvm_status,
the stage times) and its status codes, apart from `context.Run` so that the
size reading, which a Run needs for its memory limit, can build a context
without importing the Run."""

from __future__ import annotations

import ctypes
from typing import Callable

from . import library as _library

OK, BAD_ARGUMENT, NOT_RIGID, OUT_OF_MEMORY, TOO_LARGE, IO_ERROR, CANCELLED, NUMERICAL, \
    INTERNAL = range(9)
MESSAGE_SIZE = 1024
STAGES = 16
STAGE_NAME_SIZE = 48
MEMORY_BUDGET = -1  # TVM_MEMORY_BUDGET: the library's budget rule
BLAS = {"single": 0, "host": 1}
ISA = {"auto": 0, "baseline": 1, "avx2": 2, "avx2-fma": 3}

Progress = Callable[[str, float, float], object]
PROGRESS = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_char_p, ctypes.c_double, ctypes.c_double,
                            ctypes.c_void_p)


class Status(ctypes.Structure):
    _fields_ = [("code", ctypes.c_int), ("message", ctypes.c_char * MESSAGE_SIZE)]


class StageTime(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char * STAGE_NAME_SIZE), ("seconds", ctypes.c_double)]


class Context(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_int64),
        ("threads", ctypes.c_int32),
        ("blas", ctypes.c_int32),
        ("isa", ctypes.c_int32),
        ("reserved_", ctypes.c_int32),
        ("memory_limit", ctypes.c_int64),
        ("progress", PROGRESS),
        ("progress_user", ctypes.c_void_p),
        ("scratch_directory", ctypes.c_char_p),
        ("budget_bytes", ctypes.c_int64),
        ("budget_source", ctypes.c_char * 64),
        ("estimate_bytes", ctypes.c_int64),
        ("peak_bytes", ctypes.c_int64),
        ("disk_bytes", ctypes.c_int64),
        ("seconds", ctypes.c_double),
        ("threads_used", ctypes.c_int32),
        ("stage_count", ctypes.c_int32),
        ("stages", StageTime * STAGES),
        ("status", Status),
    ]


CONTEXT_P = ctypes.POINTER(Context)


_SETUP: list = []


def _models():
    lib = _library.load_models()
    if not _SETUP:
        lib.tvm_context_init.argtypes = (CONTEXT_P,)
        lib.tvm_context_init.restype = None
        lib.tvm_memory_budget.argtypes = (ctypes.POINTER(ctypes.c_int64), CONTEXT_P)
        lib.tvm_memory_budget.restype = ctypes.c_int
        _SETUP.append(True)
    return lib
