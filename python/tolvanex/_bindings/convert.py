"""Turning numpy arguments into what the library reads, and the checks that
catch mistakes before a call (the library itself has no error channel)."""

from __future__ import annotations

import ctypes
import numbers

import numpy as np

INT32_MAX = 2**31 - 1
_INT_P = ctypes.POINTER(ctypes.c_int32)
_DOUBLE_P = ctypes.POINTER(ctypes.c_double)


def int_ptr(array: np.ndarray):
    return array.ctypes.data_as(_INT_P)


def double_ptr(array: np.ndarray):
    return array.ctypes.data_as(_DOUBLE_P)


def int_ref(value: int):
    return ctypes.byref(ctypes.c_int32(value))


def double_ref(value: float):
    return ctypes.byref(ctypes.c_double(value))


def as_int(value, name: str, low: int | None = None, high: int | None = None) -> int:
    """A Python int from an integral scalar, within [low, high]."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise ValueError(f"{name}: an integer is expected, got {value!r}")
    value = int(value)
    if low is not None and value < low:
        raise ValueError(f"{name}: must be at least {low}, got {value}")
    if high is not None and value > high:
        raise ValueError(f"{name}: must be at most {high}, got {value}")
    return value


def as_real(value, name: str) -> float:
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise ValueError(f"{name}: a real number is expected, got {value!r}")
    return float(value)


def int_matrix(data, name: str, ndim: int = 2) -> np.ndarray:
    """int32, Fortran order; no copy when the array already is."""
    array = np.asarray(data)
    if array.ndim != ndim:
        raise ValueError(f"{name}: a {ndim}-D array is expected, got shape {array.shape}")
    if array.dtype.kind not in "iu":
        if array.size == 0 and array.dtype.kind == "f":
            array = array.astype(np.int32)  # np.zeros((0, k)) and friends
        else:
            raise ValueError(f"{name}: integer values are expected, got dtype {array.dtype}")
    if array.size and (array.min() < -INT32_MAX - 1 or array.max() > INT32_MAX):
        raise ValueError(f"{name}: values must fit in 32-bit signed integers")
    return np.require(array, dtype=np.int32, requirements=["F", "A"])


def real_matrix(data, name: str, ndim: int = 2) -> np.ndarray:
    """float64, Fortran order; no copy when the array already is."""
    array = np.asarray(data)
    if array.ndim != ndim:
        raise ValueError(f"{name}: a {ndim}-D array is expected, got shape {array.shape}")
    if array.dtype.kind not in "biuf":
        raise ValueError(f"{name}: real values are expected, got dtype {array.dtype}")
    return np.require(array, dtype=np.float64, requirements=["F", "A"])


def square(array: np.ndarray, name: str, order: int | None = None) -> int:
    rows, cols = array.shape
    if rows != cols:
        raise ValueError(f"{name}: a square matrix is expected, got shape {array.shape}")
    if order is not None and rows != order:
        raise ValueError(f"{name}: order {order} expected, got shape {array.shape}")
    if rows > INT32_MAX:
        raise ValueError(f"{name}: order {rows} exceeds the 32-bit range")
    return rows


def output_matrix(out, shape: tuple[int, int], name: str = "out") -> np.ndarray:
    """A caller's matrix to assign into in place, or a fresh zeroed one."""
    if out is None:
        return np.zeros(shape, dtype=np.float64, order="F")
    if not isinstance(out, np.ndarray) or out.dtype != np.float64 \
            or out.shape != shape or not out.flags.f_contiguous or not out.flags.writeable:
        raise ValueError(f"{name}: a writable Fortran-ordered float64 array of shape "
                         f"{shape} is expected")
    return out
