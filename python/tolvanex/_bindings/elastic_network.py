"""The numbers around the elastic-network solvers (the section "Elastic
network models: the numbers around the solvers" of tolvanex_models.h):
spring constants, sequence separations, the B-factor fit overall and per
chain, the dense path's memory estimate and the choice of solver."""

from __future__ import annotations

import ctypes
from typing import NamedTuple, Optional

import numpy as np

from . import library as _library
from .context import CONTEXT_P, Run

SPRING_FAMILIES = {"cutoff": 0, "constant": 1, "inverse-square": 2, "hinsen": 3}
FIT_KINDS = ("none", "origin", "mean/SD", "median/MAD")
MODEL_CODES = {"anm": 1, "gnm": 2}
SOLVER_CODES = {"auto": 0, "dense": 1, "sparse": 2}
SOLVER_NAMES = {1: "dense", 2: "sparse"}
PIECES_ALLOWED, EVERY_VECTOR, DENSE_DRIVER, CORRELATIONS, HOST_MATRIX_COPY = 1, 2, 4, 8, 16
# tvm_enm_plan.sparse_refusal
SPARSE_FITS_REQUEST, SPARSE_NEEDS_CUTOFF, SPARSE_NO_PIECES, SPARSE_NO_EVERY_VECTOR, \
    SPARSE_NO_DENSE_DRIVER = range(5)
SPARSE_FROM = 100          # TVM_SPARSE_FROM
CHAIN_FIT_MIN_NODES = 3    # TVM_CHAIN_FIT_MIN_NODES
HINSEN_RMIN = 2.9          # TVM_HINSEN_RMIN

_D = ctypes.POINTER(ctypes.c_double)
_I64 = ctypes.POINTER(ctypes.c_int64)
_I32 = ctypes.POINTER(ctypes.c_int32)


class _Fit(ctypes.Structure):
    _fields_ = [("offset", ctypes.c_double), ("scale", ctypes.c_double),
                ("r", ctypes.c_double), ("kind", ctypes.c_int32), ("nodes", ctypes.c_int64)]


class _Spectrum(ctypes.Structure):
    _fields_ = [("zero_modes", ctypes.c_int64), ("largest", ctypes.c_double),
                ("condition", ctypes.c_double), ("accuracy", ctypes.c_double)]


class _Plan(ctypes.Structure):
    _fields_ = [("model", ctypes.c_int32), ("nodes", ctypes.c_int64), ("cutoff", ctypes.c_double),
                ("n_modes", ctypes.c_int64), ("solver", ctypes.c_int32),
                ("options", ctypes.c_int32), ("sparse_from", ctypes.c_int64),
                ("dense_bytes", ctypes.c_int64), ("dense_fits", ctypes.c_int32),
                ("sparse_refusal", ctypes.c_int32), ("chosen", ctypes.c_int32)]


_SIGNATURES = {
    "tvm_enm_springs": (ctypes.c_int32, ctypes.c_int64, _D, ctypes.c_int32, ctypes.c_double, _D,
                        CONTEXT_P),
    "tvm_enm_separations": (ctypes.c_int64, ctypes.c_int64, _I64, _I64, _I32, _D, CONTEXT_P),
    "tvm_enm_is_constant": (ctypes.c_int64, _D, _I32, CONTEXT_P),
    "tvm_enm_bfactor_fit": (ctypes.c_int64, _D, _D, ctypes.POINTER(_Fit), CONTEXT_P),
    "tvm_enm_chain_fits": (ctypes.c_int64, _D, _D, _I32, ctypes.c_int32, ctypes.POINTER(_Fit),
                           CONTEXT_P),
    "tvm_enm_dense_memory": (ctypes.c_int32, ctypes.c_int64, ctypes.c_int64, ctypes.c_int32,
                             _I64, CONTEXT_P),
    "tvm_enm_choose_solver": (ctypes.POINTER(_Plan), CONTEXT_P),
    "tvm_enm_pieces": (ctypes.c_int64, ctypes.c_int64, _I64, _I64, _I64, _I64, CONTEXT_P),
    "tvm_enm_mode_residual": (ctypes.c_int32, ctypes.c_int64, _D, ctypes.c_int64, _I64, _I64, _D,
                              ctypes.c_int64, _D, _D, _D, CONTEXT_P),
    "tvm_enm_free_motion_nodes": (ctypes.c_int32, ctypes.c_int64, _D, ctypes.c_int64, _D, _I64,
                                  _I64, CONTEXT_P),
    "tvm_enm_piece_gap": (ctypes.c_int64, _D, _I64, ctypes.c_int64, _D, CONTEXT_P),
    "tvm_enm_spectrum_summary": (ctypes.c_int64, _D, _D, ctypes.c_double, ctypes.c_void_p,
                                 CONTEXT_P),
    "tvm_enm_node_sums": (ctypes.c_int32, ctypes.c_int64, _D, _D, CONTEXT_P),
    "tvm_enm_correlations": (ctypes.c_int32, ctypes.c_int64, _D, ctypes.c_int64, ctypes.c_int64,
                             _D, CONTEXT_P),
    "tvm_enm_loose_nodes": (ctypes.c_int32, ctypes.c_int64, ctypes.c_int64, _I64, _I64, _I64,
                            _I64, _I64, CONTEXT_P),
    "tvm_enm_chain_breaks": (ctypes.c_int64, _D, _I32, ctypes.c_double, _I64, _D, _I64,
                             CONTEXT_P),
    "tvm_enm_mode_block": (ctypes.c_int64, ctypes.c_int64, _D, _D, ctypes.c_int64, _I64, _D,
                           CONTEXT_P),
    "tvm_enm_sparse_host_memory": (ctypes.c_int32, ctypes.c_int64, ctypes.c_int64, ctypes.c_int64,
                                   ctypes.c_int64, ctypes.c_int32, _I64, CONTEXT_P),
    "tvm_enm_kirchhoff": (ctypes.c_int64, _I32, _D, _D, CONTEXT_P),
    "tvm_enm_pseudo_inverse_diagonal": (ctypes.c_int64, ctypes.c_int64, _D, ctypes.c_int64, _I64,
                                        _D, _D, CONTEXT_P),
}
_FUNCTIONS: dict = {}


def _function(name: str):
    if name not in _FUNCTIONS:
        fn = getattr(_library.load_models(), name)
        fn.argtypes = _SIGNATURES[name]
        fn.restype = ctypes.c_int
        _FUNCTIONS[name] = fn
    return _FUNCTIONS[name]


def _doubles(values) -> np.ndarray:
    """Doubles in one contiguous block, either order: the elementwise calls
    read them as a flat array (no copy of a Fortran-order matrix)."""
    array = np.asarray(values, dtype=np.float64)
    if array.flags.c_contiguous or array.flags.f_contiguous:
        return array
    return np.ascontiguousarray(array)


def _pointer(array: Optional[np.ndarray], kind):
    return None if array is None else array.ctypes.data_as(kind)


def springs(family: str, distance=None, squared: bool = False, parameter: float = 0.0,
            count: int = 0) -> np.ndarray:
    """The spring constants of a family at each distance (or squared
    distance), of the shape given; the unit and constant families need
    only a `count`."""
    values = None if distance is None else _doubles(distance)
    out = np.empty(count) if values is None else np.empty_like(values)
    run = Run()
    run.check(_function("tvm_enm_springs")(SPRING_FAMILIES[family], out.size,
                                            _pointer(values, _D), int(squared), float(parameter),
                                            _pointer(out, _D), run.pointer))
    return out


def separations(nodes: int, first=None, second=None, chain_codes=None) -> np.ndarray:
    """|i - j| within a chain, inf between chains: of the pairs, or, without
    them, of the whole nodes x nodes matrix (Fortran order)."""
    codes = None if chain_codes is None else np.ascontiguousarray(chain_codes, dtype=np.int32)
    run = Run()
    if first is None:
        out = np.empty((nodes, nodes), order="F")
        pair_i = pair_j = None
    else:
        pair_i = np.ascontiguousarray(first, dtype=np.int64)
        pair_j = np.ascontiguousarray(second, dtype=np.int64)
        out = np.empty(len(pair_i))
    run.check(_function("tvm_enm_separations")(nodes, out.size, _pointer(pair_i, _I64),
                                                _pointer(pair_j, _I64), _pointer(codes, _I32),
                                                _pointer(out, _D), run.pointer))
    return out


def is_constant(values) -> bool:
    """Whether the values are equal to rounding (tvm_enm_is_constant)."""
    x = _doubles(values).ravel()
    answer = ctypes.c_int32(0)
    run = Run()
    run.check(_function("tvm_enm_is_constant")(x.size, _pointer(x, _D), ctypes.byref(answer),
                                                run.pointer))
    return bool(answer.value)


class Fit(NamedTuple):
    """One line of the fit: offset, scale, r, its kind and the nodes in it."""

    offset: float
    scale: float
    r: float
    kind: str
    nodes: int


def _fit(raw: _Fit) -> Fit:
    return Fit(float(raw.offset), float(raw.scale), float(raw.r), FIT_KINDS[raw.kind],
               int(raw.nodes))


def bfactor_fit(fluctuations, bfactors) -> Fit:
    """The line over the nodes with a finite B-factor (tvm_enm_bfactor_fit)."""
    f, b = _doubles(fluctuations), _doubles(bfactors)
    raw = _Fit()
    run = Run()
    run.check(_function("tvm_enm_bfactor_fit")(f.size, _pointer(f, _D), _pointer(b, _D),
                                                ctypes.byref(raw), run.pointer))
    return _fit(raw)


def chain_fits(fluctuations, bfactors, chain_codes, chains: int) -> list[Fit]:
    """The line of each chain's nodes (codes 0 .. chains - 1), r NaN below
    CHAIN_FIT_MIN_NODES known B-factors (tvm_enm_chain_fits)."""
    f, b = _doubles(fluctuations), _doubles(bfactors)
    codes = np.ascontiguousarray(chain_codes, dtype=np.int32)
    raw = (_Fit * chains)()
    run = Run()
    run.check(_function("tvm_enm_chain_fits")(f.size, _pointer(f, _D), _pointer(b, _D),
                                               _pointer(codes, _I32), chains, raw, run.pointer))
    return [_fit(item) for item in raw]


class Spectrum(NamedTuple):
    """What eigenvalues say of their network (tvm_enm_spectrum_summary)."""

    zero_modes: int
    largest: float
    condition: float
    accuracy: float


def spectrum_summary(eigenvalues, largest: Optional[float] = None,
                     tolerance: float = 1e-8) -> Spectrum:
    """The zero modes (|lambda| <= tolerance * largest), the condition
    number and its accuracy of ascending eigenvalues; `largest` is the true
    largest eigenvalue when only some are given."""
    values = np.ascontiguousarray(eigenvalues, dtype=np.float64).ravel()
    top = None if largest is None else ctypes.c_double(float(largest))
    raw = _Spectrum()
    run = Run()
    run.check(_function("tvm_enm_spectrum_summary")(
        values.size, _pointer(values, _D), None if top is None else ctypes.byref(top),
        float(tolerance), ctypes.byref(raw), run.pointer))
    return Spectrum(int(raw.zero_modes), float(raw.largest), float(raw.condition),
                    float(raw.accuracy))


def node_sums(model: str, values) -> np.ndarray:
    """Each node's sum over its coordinates, (x + y) + z for the ANM
    (tvm_enm_node_sums): a node's fluctuation from the diagonal."""
    x = np.ascontiguousarray(values, dtype=np.float64).ravel()
    nodes = x.size // (3 if model == "anm" else 1)
    out = np.empty(nodes)
    run = Run()
    run.check(_function("tvm_enm_node_sums")(MODEL_CODES[model], nodes, _pointer(x, _D),
                                              _pointer(out, _D), run.pointer))
    return out


def correlations(model: str, covariance) -> np.ndarray:
    """The nodes' correlations P_ab / (s_a s_b) from a (d n) x (d n)
    covariance, P the 3 x 3 blocks' traces for the ANM
    (tvm_enm_correlations); read in place through its strides, any layout,
    and returned in Fortran order."""
    p = np.asarray(covariance, dtype=np.float64)
    nodes = p.shape[0] // (3 if model == "anm" else 1)
    out = np.empty((nodes, nodes), order="F")
    rows, columns = (stride // p.itemsize for stride in p.strides)
    run = Run()
    run.check(_function("tvm_enm_correlations")(MODEL_CODES[model], nodes, _pointer(p, _D),
                                                 rows, columns, _pointer(out, _D), run.pointer))
    return out


def dense_memory(model: str, n: int, n_modes: int = 0, options: int = 0) -> int:
    """The dense path's peak bytes (tvm_enm_dense_memory)."""
    out = ctypes.c_int64(0)
    run = Run()
    run.check(_function("tvm_enm_dense_memory")(MODEL_CODES[model], n, n_modes, options,
                                                 ctypes.byref(out), run.pointer))
    return int(out.value)


def sparse_host_memory(model: str, n: int, npairs: int, n_modes: int = 0,
                       correlation_nodes: int = 0, contact_correlations: bool = False) -> int:
    """The host's arrays beside the sparse solver's estimate
    (tvm_enm_sparse_host_memory)."""
    out = ctypes.c_int64(0)
    run = Run()
    run.check(_function("tvm_enm_sparse_host_memory")(
        MODEL_CODES[model], n, npairs, n_modes, correlation_nodes, int(contact_correlations),
        ctypes.byref(out), run.pointer))
    return int(out.value)


class Plan(NamedTuple):
    """The path chosen for a request (tvm_enm_choose_solver)."""

    chosen: str
    dense_bytes: int
    dense_fits: bool
    sparse_refusal: int


def choose_solver(model: str, n: int, cutoff: float, n_modes: int, solver: str, options: int,
                  memory_limit=None, sparse_from: int = 0) -> Plan:
    """The solver for a request under the budget of `memory_limit` (the
    library's rule: None the machine's, 0 none)."""
    plan = _Plan(model=MODEL_CODES[model], nodes=n, cutoff=float(cutoff), n_modes=n_modes,
                 solver=SOLVER_CODES[solver], options=options, sparse_from=sparse_from)
    run = Run(memory_limit=memory_limit)
    run.check(_function("tvm_enm_choose_solver")(ctypes.byref(plan), run.pointer))
    return Plan(SOLVER_NAMES[plan.chosen], int(plan.dense_bytes), bool(plan.dense_fits),
                int(plan.sparse_refusal))


def kirchhoff(contacts, springs) -> np.ndarray:
    """The GNM's Kirchhoff matrix (tvm_enm_kirchhoff), Fortran order."""
    linked = np.asfortranarray(contacts, dtype=np.int32)
    k = np.asfortranarray(springs, dtype=np.float64)
    n = linked.shape[0]
    if linked.shape != (n, n) or k.shape != (n, n):
        raise ValueError(f"springs: an ({n}, {n}) array is expected, got shape {k.shape}")
    out = np.empty((n, n), order="F")
    run = Run()
    run.check(_function("tvm_enm_kirchhoff")(n, _pointer(linked, _I32), _pointer(k, _D),
                                              _pointer(out, _D), run.pointer))
    return out


def pseudo_inverse_diagonal(vectors, columns, eigenvalues, threads: int = 1) -> np.ndarray:
    """The pseudo-inverse's diagonal over the listed columns and their
    eigenvalues (tvm_enm_pseudo_inverse_diagonal)."""
    v = np.asfortranarray(vectors, dtype=np.float64)
    if v.ndim != 2:
        raise ValueError(f"vectors: an (n, c) array is expected, got shape {v.shape}")
    picked = np.ascontiguousarray(columns, dtype=np.int64)
    values = _doubles(eigenvalues)
    if picked.shape != values.shape:
        raise ValueError("eigenvalues: one per listed mode is expected")
    out = np.empty(v.shape[0])
    run = Run(threads=threads)
    run.check(_function("tvm_enm_pseudo_inverse_diagonal")(
        v.shape[0], v.shape[1], _pointer(v, _D), picked.size, _pointer(picked, _I64),
        _pointer(values, _D), _pointer(out, _D), run.pointer))
    return out


def pieces(n: int, first, second) -> tuple[np.ndarray, int]:
    """Each node's piece of the pairs' graph, numbered in the order of their
    first node, and the count (tvm_enm_pieces)."""
    pair_i = np.ascontiguousarray(first, dtype=np.int64)
    pair_j = np.ascontiguousarray(second, dtype=np.int64)
    label = np.empty(n, dtype=np.int64)
    count = ctypes.c_int64(0)
    run = Run()
    run.check(_function("tvm_enm_pieces")(n, pair_i.size, _pointer(pair_i, _I64),
                                           _pointer(pair_j, _I64), _pointer(label, _I64),
                                           ctypes.byref(count), run.pointer))
    return label, int(count.value)


def loose_nodes(model: str, n: int, first, second) -> tuple[list[int], int]:
    """The nodes outside the largest piece of the springs (each passed
    once), or, in one piece, the ANM's nodes held by fewer than three, and
    the pieces' count (tvm_enm_loose_nodes)."""
    pair_i = np.ascontiguousarray(first, dtype=np.int64)
    pair_j = np.ascontiguousarray(second, dtype=np.int64)
    nodes = np.empty(max(n, 1), dtype=np.int64)
    count, pieces_ = ctypes.c_int64(0), ctypes.c_int64(0)
    run = Run()
    run.check(_function("tvm_enm_loose_nodes")(MODEL_CODES[model], n, pair_i.size,
                                                _pointer(pair_i, _I64), _pointer(pair_j, _I64),
                                                _pointer(nodes, _I64), ctypes.byref(count),
                                                ctypes.byref(pieces_), run.pointer))
    return [int(k) for k in nodes[:count.value]], int(pieces_.value)


def chain_breaks(coords, chain_codes, distance: float) -> tuple[np.ndarray, np.ndarray]:
    """Where consecutive atoms of one chain are more than `distance` apart:
    the first atom's index and the step (tvm_enm_chain_breaks)."""
    xyz = np.ascontiguousarray(coords, dtype=np.float64)
    n = xyz.shape[0]
    codes = np.ascontiguousarray(chain_codes, dtype=np.int32)
    breaks = np.empty(max(n - 1, 1), dtype=np.int64)
    steps = np.empty(max(n - 1, 1))
    count = ctypes.c_int64(0)
    run = Run()
    run.check(_function("tvm_enm_chain_breaks")(n, _pointer(xyz, _D), _pointer(codes, _I32),
                                                 float(distance), _pointer(breaks, _I64),
                                                 _pointer(steps, _D), ctypes.byref(count),
                                                 run.pointer))
    return breaks[:count.value], steps[:count.value]


def mode_residual(model: str, coords, first, second, springs, eigenvalues, vectors) -> float:
    """The largest |H v - lambda v| / |H| of the modes, H v from the springs
    (tvm_enm_mode_residual)."""
    xyz = np.ascontiguousarray(coords, dtype=np.float64)
    pair_i = np.ascontiguousarray(first, dtype=np.int64)
    pair_j = np.ascontiguousarray(second, dtype=np.int64)
    k = np.ascontiguousarray(springs, dtype=np.float64)
    values = np.ascontiguousarray(eigenvalues, dtype=np.float64)
    v = np.asfortranarray(vectors, dtype=np.float64)
    out = ctypes.c_double(0.0)
    run = Run()
    run.check(_function("tvm_enm_mode_residual")(
        MODEL_CODES[model], xyz.shape[0], _pointer(xyz, _D), pair_i.size, _pointer(pair_i, _I64),
        _pointer(pair_j, _I64), _pointer(k, _D), values.size, _pointer(values, _D),
        _pointer(v, _D), ctypes.byref(out), run.pointer))
    return float(out.value)


def free_motion_nodes(model: str, coords, zero_vectors) -> list[int]:
    """The nodes the zero modes beyond the rigid motions move most
    (tvm_enm_free_motion_nodes)."""
    xyz = np.ascontiguousarray(coords, dtype=np.float64)
    v = np.asfortranarray(zero_vectors, dtype=np.float64)
    nodes = np.empty(xyz.shape[0], dtype=np.int64)
    moved = ctypes.c_int64(0)
    run = Run()
    run.check(_function("tvm_enm_free_motion_nodes")(
        MODEL_CODES[model], xyz.shape[0], _pointer(xyz, _D), v.shape[1], _pointer(v, _D),
        _pointer(nodes, _I64), ctypes.byref(moved), run.pointer))
    return [int(k) for k in nodes[:moved.value]]


def piece_gap(coords, label, piece: int) -> float:
    """The smallest distance between one piece's nodes and the others
    (tvm_enm_piece_gap)."""
    xyz = np.ascontiguousarray(coords, dtype=np.float64)
    labels = np.ascontiguousarray(label, dtype=np.int64)
    out = ctypes.c_double(0.0)
    run = Run()
    run.check(_function("tvm_enm_piece_gap")(xyz.shape[0], _pointer(xyz, _D),
                                              _pointer(labels, _I64), int(piece),
                                              ctypes.byref(out), run.pointer))
    return float(out.value)


def mode_block(vectors, eigenvalues, rows, threads: int = 1) -> np.ndarray:
    """The modes' pseudo-inverse on the chosen rows and columns
    (tvm_enm_mode_block), Fortran order."""
    v = np.asfortranarray(vectors, dtype=np.float64)
    values = _doubles(eigenvalues)
    picked = np.ascontiguousarray(rows, dtype=np.int64)
    out = np.empty((picked.size, picked.size), order="F")
    run = Run(threads=threads)
    run.check(_function("tvm_enm_mode_block")(v.shape[0], values.size, _pointer(v, _D),
                                               _pointer(values, _D), picked.size,
                                               _pointer(picked, _I64), _pointer(out, _D),
                                               run.pointer))
    return out
