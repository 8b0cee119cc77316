"""libTolvanexModels' sparse elastic networks: contact pairs by cell lists,
the grounded and factored sparse Hessian (ANM) or Kirchhoff matrix (GNM),
and the exact entries of its pseudo-inverse (fluctuations, pair and
chosen-set blocks), the lowest modes by shift-invert Lanczos, the memory
estimate and a residual check.

One function or method per library call: arrays are converted to the
layout the library reads, outputs allocated here, and every call runs on a
run context (`_bindings.context.Run`) whose failures raise the package's
errors (`tolvanex.errors`): a bad argument ValueError, a network that does
not hold together `NotRigid` (a ValueError with the loose nodes), a job
over its memory budget `JobTooLarge` and a failed allocation MemoryError
(both with the library's message), a cancelled run `Cancelled`, a solver
that did not converge `NumericalError`. What each call measured (its
estimate, its peak, its stages) is `SparseNetwork.statistics`.

The spring constants are the caller's (one per pair): the hosts compute
them from the pairs' squared distances with the same functions as the
dense path (tolvanex.analysis.enm).
"""

from __future__ import annotations

import ctypes
from typing import NamedTuple, Optional, Sequence

import numpy as np

from . import library as _library
from .._words import plural
from ..errors import JobTooLarge, NotRigid
from .context import CONTEXT_P, Run, Statistics
from .controls import thread_count

__all__ = ["ContactPairs", "Condition", "JobTooLarge", "NotRigid", "SparseNetwork",
           "accuracy_bound", "available", "contact_pairs", "memory_estimate",
           "zero_mode_tolerance"]

MODEL_CODES = {"anm": 1, "gnm": 2}
ORDERINGS = {"default": 0, "nested-dissection": 1, "amd": 2}
ORDERING_NAMES = {v: k for k, v in ORDERINGS.items()}

_I64 = ctypes.c_int64
_I32 = ctypes.c_int32
_D = ctypes.c_double
_I64P = ctypes.POINTER(ctypes.c_int64)
_DP = ctypes.POINTER(ctypes.c_double)
_VP = ctypes.c_void_p
_CTX = CONTEXT_P

# name: (argument types, result type)
SIGNATURES = {
    "tvm_contacts_find": ((_I64, _DP, _D, ctypes.POINTER(_VP), _CTX), ctypes.c_int),
    "tvm_contacts_count": ((_VP,), _I64),
    "tvm_contacts_copy": ((_VP, _I64P, _I64P, _DP), ctypes.c_int),
    "tvm_contacts_free": ((_VP,), None),
    "tvm_enm_new": ((_I32, _I64, _DP, _I64, _I64P, _I64P, _DP, _I32, _I64P, _I64P,
                     ctypes.POINTER(_VP), _CTX), ctypes.c_int),
    "tvm_enm_memory_estimate": ((_I32, _I64, _DP, _I64, _I64P, _I64P, _I32, _I64P, _I64P,
                                 _CTX), ctypes.c_int),
    "tvm_enm_fluctuations": ((_VP, _DP, _CTX), ctypes.c_int),
    "tvm_enm_diagonal_blocks": ((_VP, _DP, _CTX), ctypes.c_int),
    "tvm_enm_pair_covariances": ((_VP, _I64, _I64P, _I64P, _DP, _CTX), ctypes.c_int),
    "tvm_enm_block": ((_VP, _I64, _I64P, _DP, _CTX), ctypes.c_int),
    "tvm_enm_lowest_modes": ((_VP, _I64, _D, _DP, _DP, _CTX), ctypes.c_int),
    "tvm_enm_residual": ((_VP, _DP, _CTX), ctypes.c_int),
    "tvm_enm_condition": ((_VP, _DP, _DP, _DP, _DP, _CTX), ctypes.c_int),
    "tvm_zero_mode_tolerance": ((), _D),
    "tvm_accuracy_bound": ((_D,), _D),
    "tvm_enm_node_count": ((_VP,), _I64),
    "tvm_enm_model": ((_VP,), _I32),
    "tvm_enm_null_dimension": ((_VP,), _I64),
    "tvm_enm_ordering": ((_VP,), _I32),
    "tvm_enm_factor_nonzeros": ((_VP,), _I64),
    "tvm_enm_factor_bytes": ((_VP,), _I64),
    "tvm_enm_grounded_nodes": ((_VP, _I64P), _I32),
    "tvm_enm_memory_bytes": ((_VP,), _I64),
    "tvm_enm_modes_memory_bytes": ((_VP, _I64), _I64),
    "tvm_enm_free": ((_VP,), None),
}

_functions: dict = {}


def _fn(name: str):
    """The library function `name` with its signature set."""
    found = _functions.get(name)
    if found is None:
        lib = _library.load_models()
        try:
            found = getattr(lib, name)
        except AttributeError:
            raise RuntimeError(f"libTolvanexModels has no {name}: rebuild it") from None
        found.argtypes, found.restype = SIGNATURES[name]
        _functions[name] = found
    return found


def available() -> bool:
    """Whether the companion library is found and has a working sparse
    path (a two-node GNM factors).

    Returns
    -------
    bool

    Examples
    --------
    >>> isinstance(available(), bool)
    True
    """
    try:
        with SparseNetwork("gnm", np.array([[0.0, 0, 0], [1.0, 0, 0]]), [0], [1], [1.0]):
            return True
    except (OSError, RuntimeError, ValueError, MemoryError):
        return False


def zero_mode_tolerance() -> float:
    """The rigidity rule of both solvers: an eigenvalue at most this times
    the largest is a zero mode.

    Examples
    --------
    >>> zero_mode_tolerance()
    1e-08
    """
    return float(_fn("tvm_zero_mode_tolerance")())


def accuracy_bound(condition: float) -> float:
    """The relative accuracy stated for results of a network whose
    condition number (largest over lowest non-zero eigenvalue) is
    `condition`: min(1, max(1e-12, 100 * 2**-52 * condition)), NaN for a
    condition <= 0.

    Examples
    --------
    >>> f"{accuracy_bound(1e7):.2e}"
    '2.22e-07'
    """
    return float(_fn("tvm_accuracy_bound")(float(condition)))


class Condition(NamedTuple):
    """The extreme eigenvalues the rigidity check measured (a few digits
    each) and what they bound.

    Attributes
    ----------
    lambda_min : float
        The lowest non-zero eigenvalue.
    lambda_max : float
        The largest eigenvalue.
    condition : float
        lambda_max / lambda_min.
    accuracy : float
        The stated relative accuracy, `accuracy_bound(condition)`.
    """

    lambda_min: float
    lambda_max: float
    condition: float
    accuracy: float


def _run(jobs: Optional[int], memory_limit: int) -> Run:
    """A call's context: `jobs` threads, `memory_limit` bytes (0: no limit;
    the bytes go to the library as they are, not read as a size)."""
    run = Run(threads=_threads(jobs))
    run.context.memory_limit = int(memory_limit)
    return run


def _call(run: Run, name: str, *args) -> Run:
    run.check(_fn(name)(*args, run.pointer))
    return run


def _threads(jobs: Optional[int]) -> int:
    return 0 if jobs is None else thread_count(jobs)


def _coords(coords) -> np.ndarray:
    xyz = np.ascontiguousarray(coords, dtype=np.float64)
    if xyz.ndim != 2 or xyz.shape[1] != 3:
        raise ValueError(f"coords: an (N, 3) array is expected, got shape {xyz.shape}")
    return xyz  # C order: node i's x, y, z side by side, as the library reads them


def _ptr(array: np.ndarray, kind):
    return array.ctypes.data_as(kind)


class ContactPairs(NamedTuple):
    """Pairs i < j within the cut-off, i ascending, then j.

    Attributes
    ----------
    first, second : (P,) int64 arrays
    sq_dist : (P,) float64 array
        (dx * dx + dy * dy) + dz * dz, as contactDist rounds it.
    """

    first: np.ndarray
    second: np.ndarray
    sq_dist: np.ndarray


def contact_pairs(coords, cutoff: float, jobs: Optional[int] = None,
                  memory_limit: int = 0) -> ContactPairs:
    """Every pair of nodes within `cutoff` (cell lists, linear in N).

    Parameters
    ----------
    coords : (N, 3) array_like
        Finite coordinates.
    cutoff : float
        Positive and finite.
    jobs : int, optional
        Threads (-1: every core); the pairs do not depend on it.
    memory_limit : int
        Bytes the pair list may take (0: no limit).

    Returns
    -------
    ContactPairs

    Raises
    ------
    ValueError
        A non-finite coordinate (naming its node) or a bad cut-off.
    JobTooLarge
        The list would exceed `memory_limit`.

    Examples
    --------
    >>> pairs = contact_pairs([[0.0, 0, 0], [3.0, 0, 0], [9.0, 0, 0]], 5.0)
    >>> pairs.first.tolist(), pairs.second.tolist(), pairs.sq_dist.tolist()
    ([0], [1], [9.0])
    """
    xyz = _coords(coords)
    handle = _VP()
    _call(_run(jobs, memory_limit), "tvm_contacts_find", len(xyz), _ptr(xyz, _DP),
          float(cutoff), ctypes.byref(handle))
    try:
        count = _fn("tvm_contacts_count")(handle)
        first = np.empty(count, dtype=np.int64)
        second = np.empty(count, dtype=np.int64)
        sq = np.empty(count, dtype=np.float64)
        # A copy into arrays of the count: it cannot fail but for NULL.
        if _fn("tvm_contacts_copy")(handle, _ptr(first, _I64P), _ptr(second, _I64P),
                                    _ptr(sq, _DP)) != 0:
            raise RuntimeError("libTolvanexModels: the contact pairs could not be copied")
    finally:
        _fn("tvm_contacts_free")(handle)
    return ContactPairs(first, second, sq)


def _pairs(first, second, springs=None):
    i = np.ascontiguousarray(first, dtype=np.int64)
    j = np.ascontiguousarray(second, dtype=np.int64)
    if i.shape != j.shape or i.ndim != 1:
        raise ValueError("pairs: two 1-D arrays of one length are expected")
    if springs is None:
        return i, j
    k = np.ascontiguousarray(springs, dtype=np.float64)
    if k.shape != i.shape:
        raise ValueError(f"springs: {plural(len(i), 'spring constant')} expected (one a pair), "
                         f"got shape {k.shape}")
    return i, j, k


def memory_estimate(model: str, coords, first, second,
                    ordering: str = "default") -> tuple[int, int]:
    """The peak bytes of factoring the network and every query on it, and
    the factor's non-zeros, from the symbolic analysis alone.

    Parameters
    ----------
    model : {"anm", "gnm"}
    coords : (N, 3) array_like
    first, second : (P,) array_like of int
        The springs' nodes.
    ordering : {"default", "nested-dissection", "amd"}

    Returns
    -------
    (int, int)
        Bytes and factor non-zeros.

    Raises
    ------
    ValueError
        A bad argument.
    NotRigid
        The pattern cannot hold the network together.

    Examples
    --------
    >>> xyz = [[0.0, 0, 0], [1.0, 0, 0], [0, 1.0, 0]]
    >>> need, nonzeros = memory_estimate("gnm", xyz, [0, 0, 1], [1, 2, 2])
    >>> need > 0 and nonzeros > 0
    True
    """
    xyz = _coords(coords)
    i, j = _pairs(first, second)
    need, nonzeros = _I64(), _I64()
    _call(_run(1, 0), "tvm_enm_memory_estimate", MODEL_CODES[model], len(xyz), _ptr(xyz, _DP),
          len(i), _ptr(i, _I64P), _ptr(j, _I64P), ORDERINGS[ordering], ctypes.byref(need),
          ctypes.byref(nonzeros))
    return int(need.value), int(nonzeros.value)


class SparseNetwork:
    """A grounded, factored elastic network and the queries on it. Use it
    as a context manager (or call `close`): it holds the library's handle.

    Parameters
    ----------
    model : {"anm", "gnm"}
    coords : (N, 3) array_like
    first, second : (P,) array_like of int
        Each spring's nodes (i != j, each pair once).
    springs : (P,) array_like
        Positive, finite spring constants.
    ordering : {"default", "nested-dissection", "amd"}
    jobs : int, optional
        Threads for the factorisation and the queries (-1: every core);
        the results do not depend on it.
    memory_limit : int
        Bytes the factor and the queries may take (0: no limit).

    Attributes
    ----------
    statistics : Statistics
        What the last call on the network (its making, then each query)
        measured: the estimate it was checked on, its peak, its stages.

    Raises
    ------
    ValueError
        A bad argument (named by the library).
    NotRigid
        Loose nodes, pieces, or more zero modes than the rigid motions by
        the rule of `zero_mode_tolerance` (`loose` lists the nodes).
    JobTooLarge, MemoryError
        Over `memory_limit` (before any numeric work), or out of memory.

    Examples
    --------
    >>> xyz = [[0.0, 0, 0], [1.0, 0, 0], [0, 1.0, 0]]
    >>> with SparseNetwork("gnm", xyz, [0, 0, 1], [1, 2, 2], [1.0, 1.0, 1.0]) as net:
    ...     [round(v, 12) for v in net.fluctuations()]
    [0.222222222222, 0.222222222222, 0.222222222222]
    """

    def __init__(self, model: str, coords, first, second, springs,
                 ordering: str = "default", jobs: Optional[int] = None,
                 memory_limit: int = 0) -> None:
        if model not in MODEL_CODES:
            raise ValueError(f"model: 'anm' or 'gnm' is expected, got {model!r}")
        if ordering not in ORDERINGS:
            raise ValueError(f"ordering: one of {', '.join(ORDERINGS)} is expected, got "
                             f"{ordering!r}")
        xyz = _coords(coords)
        i, j, k = _pairs(first, second, springs)
        self.model, self.n = model, len(xyz)
        self.d = 3 if model == "anm" else 1
        # The handle keeps no context: each query runs with these controls.
        self._jobs, self._memory_limit = jobs, int(memory_limit)
        loose = np.zeros(self.n, dtype=np.int64)
        count = _I64()
        handle = _VP()
        run = self._run()
        code = _fn("tvm_enm_new")(
            MODEL_CODES[model], self.n, _ptr(xyz, _DP), len(i), _ptr(i, _I64P),
            _ptr(j, _I64P), _ptr(k, _DP), ORDERINGS[ordering], _ptr(loose, _I64P),
            ctypes.byref(count), ctypes.byref(handle), run.pointer)
        self.statistics: Statistics = run.statistics
        run.check(code, [int(v) for v in loose[:count.value]])
        self._handle = handle

    def _run(self) -> Run:
        return _run(self._jobs, self._memory_limit)

    def _query(self, name: str, *args) -> None:
        run = self._run()
        try:
            _call(run, name, self._live(), *args)
        finally:
            self.statistics = run.statistics

    def __enter__(self) -> "SparseNetwork":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __del__(self) -> None:
        self.close()

    def close(self) -> None:
        """Frees the library's handle (the object is unusable afterwards)."""
        handle = getattr(self, "_handle", None)
        if handle:
            _fn("tvm_enm_free")(handle)
            self._handle = None

    def _live(self):
        if not getattr(self, "_handle", None):
            raise ValueError("the sparse network is closed")
        return self._handle

    @property
    def factor_nonzeros(self) -> int:
        """The factor's stored entries."""
        return int(_fn("tvm_enm_factor_nonzeros")(self._live()))

    @property
    def factor_bytes(self) -> int:
        """The factor's bytes (values and indices)."""
        return int(_fn("tvm_enm_factor_bytes")(self._live()))

    @property
    def memory_bytes(self) -> int:
        """The peak estimate made before factoring."""
        return int(_fn("tvm_enm_memory_bytes")(self._live()))

    def modes_memory_bytes(self, k: int) -> int:
        """The peak estimate of a job that takes the `k` lowest modes and no
        inverse (the factorisation, then the factor beside the Lanczos
        basis)."""
        return int(_fn("tvm_enm_modes_memory_bytes")(self._live(), int(k)))

    @property
    def null_dimension(self) -> int:
        """The null space projected off: 6 (ANM) or 1 (GNM)."""
        return int(_fn("tvm_enm_null_dimension")(self._live()))

    @property
    def ordering(self) -> str:
        """The fill-reducing ordering used."""
        return ORDERING_NAMES.get(int(_fn("tvm_enm_ordering")(self._live())), "?")

    def fluctuations(self) -> np.ndarray:
        """Each node's mean-square fluctuation over every non-zero mode
        (the trace of its diagonal block of the pseudo-inverse)."""
        out = np.empty(self.n)
        self._query("tvm_enm_fluctuations", _ptr(out, _DP))
        return out

    def diagonal_blocks(self) -> np.ndarray:
        """(N, d, d): each node's diagonal block of the pseudo-inverse."""
        out = np.empty(self.n * self.d * self.d)
        self._query("tvm_enm_diagonal_blocks", _ptr(out, _DP))
        return out.reshape(self.n, self.d, self.d).transpose(0, 2, 1).copy()

    def pair_covariances(self, first, second) -> np.ndarray:
        """(P, d, d): the pseudo-inverse's blocks (i, j) of springs (or i == j)."""
        i, j = _pairs(first, second)
        out = np.empty(len(i) * self.d * self.d)
        self._query("tvm_enm_pair_covariances", len(i), _ptr(i, _I64P), _ptr(j, _I64P),
                    _ptr(out, _DP))
        return out.reshape(len(i), self.d, self.d).transpose(0, 2, 1).copy()

    def block(self, nodes: Sequence[int]) -> np.ndarray:
        """(d m, d m): the pseudo-inverse on the chosen nodes' rows and
        columns (row d r + a for nodes[r], coordinate a)."""
        chosen = np.ascontiguousarray(nodes, dtype=np.int64)
        m = len(chosen) * self.d
        out = np.empty((m, m), order="F")
        self._query("tvm_enm_block", len(chosen), _ptr(chosen, _I64P), out.ctypes.data_as(_DP))
        return out

    def lowest_modes(self, k: int, tolerance: float = 0.0) -> tuple[np.ndarray, np.ndarray]:
        """The k lowest non-zero modes: eigenvalues ascending, and the
        vectors as the columns of a (d N, k) array."""
        values = np.empty(k)
        vectors = np.empty((self.n * self.d, k), order="F")
        self._query("tvm_enm_lowest_modes", int(k), float(tolerance), _ptr(values, _DP),
                    vectors.ctypes.data_as(_DP))
        return values, vectors

    def condition(self) -> Condition:
        """The extreme eigenvalues, the condition number and the relative
        accuracy it leaves (measured when the network was factored)."""
        values = [_D() for _ in range(4)]
        self._query("tvm_enm_condition", *(ctypes.byref(v) for v in values))
        return Condition(*(float(v.value) for v in values))

    def residual(self) -> float:
        """The largest |H y - P x| / |P x| of y = H^+ x over the library's
        four fixed probes."""
        out = _D()
        self._query("tvm_enm_residual", ctypes.byref(out))
        return float(out.value)
