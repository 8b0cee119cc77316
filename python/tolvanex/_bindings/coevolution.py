"""The coevolution entries of libTolvanexModels (tvm_coev_*): corrections,
normalisations, filters, ranking, contact evaluation and what aligned
letters look like.

Arrays in, arrays out: the caller checks its own argument rules (shapes,
names as its users write them); the library checks the rest and its
messages come back as the package's errors through `Run.check`.
"""

from __future__ import annotations

import ctypes
from typing import Optional, Sequence

import numpy as np

from . import library as _library
from .context import CONTEXT_P, Run

APC, ASC = 0, 1
HOW = {"joint": 0, "min": 1, "max": 2}
LOW_MEFF = 5.0  # TVM_COEV_LOW_MEFF
DEPTHS = 4      # TVM_COEV_DEPTHS

_I64 = ctypes.c_int64
_I32 = ctypes.c_int32
_D = ctypes.c_double
_P = ctypes.c_void_p
_SIGNATURES = {
    "tvm_coev_correct": (_I32, _I64, _P, _P),
    "tvm_coev_normalise": (_I32, _I64, _P, _P, _P),
    "tvm_coev_gap_filter": (_P, _I64, _I64, _I32, _D, _P),
    "tvm_coev_occupancy_filter": (_P, _I64, _I64, _I32, _D, _P),
    "tvm_coev_identity_filter": (_P, _I64, _I64, _I32, _D, _P),
    "tvm_coev_rank": (_I64, _P, _I64, _P, _P),
    "tvm_coev_rank_pairs": (_I64, _P, _I64, _P, _P, _P),
    "tvm_coev_mapped_pairs": (_I64, _P, _P, _I64, _P, _P, _P),
    "tvm_coev_pair_distances": (_I64, _P, _I64, _P, _P, _D, _P, _P),
    "tvm_coev_depth_counts": (_I64, _P),
    "tvm_coev_precision": (_I64, _P, _P, _I64, _P, _P),
    "tvm_coev_letter_content": (_P, _I64, _P, _P),
    "tvm_coev_padded_rows": (_P, _I64, _I64, _P, _P, _P),
}
_FUNCTIONS: dict = {}


def _function(name: str):
    if name not in _FUNCTIONS:
        fn = getattr(_library.load_models(), name)
        if name == "tvm_coev_meff_is_low":
            fn.argtypes, fn.restype = (ctypes.c_double,), ctypes.c_int32
        else:
            fn.argtypes, fn.restype = _SIGNATURES[name] + (CONTEXT_P,), ctypes.c_int
        _FUNCTIONS[name] = fn
    return _FUNCTIONS[name]


def _call(name: str, *args, run: Optional[Run] = None) -> Run:
    run = run if run is not None else Run()
    run.check(_function(name)(*args, run.pointer))
    return run


def _address(array: Optional[np.ndarray]):
    return None if array is None else array.ctypes.data


def _scores(scores) -> np.ndarray:
    return np.ascontiguousarray(scores, dtype=np.float64)


def _codes(codes) -> np.ndarray:
    return np.asfortranarray(codes, dtype=np.int32)


def correct(scores: np.ndarray, kind: int) -> np.ndarray:
    """APC (kind APC) or ASC of a square matrix, NaN on the diagonal."""
    s = _scores(scores)
    out = np.empty_like(s)
    _call("tvm_coev_correct", kind, s.shape[0], s.ctypes.data, out.ctypes.data)
    return out


def normalise(scores: np.ndarray, how: str, entropy: Optional[np.ndarray]) -> np.ndarray:
    """Scores over a pair entropy (`how` one of HOW), 0 where not positive."""
    s = _scores(scores)
    h = None if entropy is None else np.ascontiguousarray(entropy, dtype=np.float64)
    out = np.empty_like(s)
    _call("tvm_coev_normalise", HOW[how], s.shape[0], s.ctypes.data, _address(h),
          out.ctypes.data)
    return out


def _filter(name: str, codes, residues: int, fraction: float, length: int,
            run: Optional[Run] = None) -> np.ndarray:
    c = _codes(codes)
    keep = np.zeros(length, dtype=np.uint8)
    _call(name, c.ctypes.data, c.shape[0], c.shape[1], int(residues), float(fraction),
          keep.ctypes.data, run=run)
    return keep.astype(bool)


def gap_filter(codes: np.ndarray, max_fraction: float, residues: int) -> np.ndarray:
    return _filter("tvm_coev_gap_filter", codes, residues, max_fraction, np.shape(codes)[0])


def occupancy_filter(codes: np.ndarray, min_fraction: float, residues: int) -> np.ndarray:
    return _filter("tvm_coev_occupancy_filter", codes, residues, min_fraction,
                   np.shape(codes)[1])


def identity_filter(codes: np.ndarray, threshold: float, residues: int,
                    run: Optional[Run] = None) -> np.ndarray:
    return _filter("tvm_coev_identity_filter", codes, residues, threshold,
                   np.shape(codes)[0], run=run)


def meff_is_low(meff: float) -> bool:
    """The low-Meff rule every host warns by."""
    return bool(_function("tvm_coev_meff_is_low")(float(meff)))


def rank(values: np.ndarray, limit: int) -> np.ndarray:
    """Indices of the `limit` highest finite values, best first, ties in
    index order."""
    v = np.ascontiguousarray(values, dtype=np.float64).reshape(-1)
    limit = max(0, min(int(limit), v.size))
    order = np.zeros(limit, dtype=np.int64)
    ranked = ctypes.c_int64(0)
    _call("tvm_coev_rank", v.size, v.ctypes.data, limit, order.ctypes.data,
          ctypes.addressof(ranked))
    return order[:ranked.value]


def rank_pairs(scores: np.ndarray, separation: int, numbers: Optional[np.ndarray]
               ) -> np.ndarray:
    """(P, 2) int64 pairs (i < j), best first."""
    s = _scores(scores)
    n = s.shape[0]
    nums = None if numbers is None else np.ascontiguousarray(numbers, dtype=np.int64)
    pairs = np.zeros((max(0, n * (n - 1) // 2), 2), dtype=np.int64)
    count = ctypes.c_int64(0)
    _call("tvm_coev_rank_pairs", n, s.ctypes.data, int(separation), _address(nums),
          pairs.ctypes.data, ctypes.addressof(count))
    return pairs[:count.value]


def mapped_pairs(columns: np.ndarray, numbers: np.ndarray, separation: int
                 ) -> tuple[np.ndarray, np.ndarray]:
    """Pairs of mapped columns (ascending) at least `separation` apart in
    residue numbers."""
    c = np.ascontiguousarray(columns, dtype=np.int64)
    nums = np.ascontiguousarray(numbers, dtype=np.int64)
    capacity = max(0, c.size * (c.size - 1) // 2)
    i, j = np.zeros(capacity, dtype=np.int64), np.zeros(capacity, dtype=np.int64)
    found = ctypes.c_int64(0)
    _call("tvm_coev_mapped_pairs", c.size, c.ctypes.data, nums.ctypes.data, int(separation),
          i.ctypes.data, j.ctypes.data, ctypes.addressof(found))
    return i[:found.value], j[:found.value]


def pair_distances(xyz: np.ndarray, residue_i: np.ndarray, residue_j: np.ndarray,
                   cutoff: float = 0.0) -> tuple[np.ndarray, np.ndarray]:
    """Distances between residue indices (negative: NaN) and whether each is
    within `cutoff`."""
    x = np.ascontiguousarray(xyz, dtype=np.float64).reshape(-1, 3)
    a = np.ascontiguousarray(residue_i, dtype=np.int64)
    b = np.ascontiguousarray(residue_j, dtype=np.int64)
    distances = np.empty(a.size)
    contact = np.zeros(a.size, dtype=np.uint8)
    _call("tvm_coev_pair_distances", x.shape[0], x.ctypes.data, a.size, a.ctypes.data,
          b.ctypes.data, float(cutoff), distances.ctypes.data, contact.ctypes.data)
    return distances, contact.astype(bool)


def depth_counts(length: int) -> list[int]:
    counts = np.zeros(DEPTHS, dtype=np.int64)
    _call("tvm_coev_depth_counts", int(length), counts.ctypes.data)
    return [int(k) for k in counts]


def precision(scores: np.ndarray, contact: np.ndarray, counts: Sequence[int]) -> np.ndarray:
    s = np.ascontiguousarray(scores, dtype=np.float64).reshape(-1)
    hit = np.ascontiguousarray(np.asarray(contact, dtype=bool).reshape(-1), dtype=np.uint8)
    if hit.size != s.size:
        raise ValueError(f"contact: {s.size} values expected, got {hit.size}")
    k = np.ascontiguousarray([int(c) for c in counts], dtype=np.int64)
    out = np.empty(k.size)
    _call("tvm_coev_precision", s.size, s.ctypes.data, hit.ctypes.data, k.size, _address(k),
          out.ctypes.data)
    return out


LOOKS = ("protein", "dna", "rna")  # TVM_COEV_LOOKS_*


def letter_content(letters: np.ndarray) -> tuple:
    """(looks, letters, nucleic, U, T): the alphabet name the letters look
    like and the counts it follows from (gaps and '*' aside)."""
    raw = np.ascontiguousarray(letters, dtype=np.uint8).reshape(-1)
    counts = np.zeros(4, dtype=np.int64)
    looks = ctypes.c_int32(0)
    _call("tvm_coev_letter_content", raw.ctypes.data, raw.size, counts.ctypes.data,
          ctypes.addressof(looks))
    return (LOOKS[looks.value],) + tuple(int(c) for c in counts)


def padded_rows(letters: np.ndarray) -> Optional[tuple]:
    """(shortest, longest) final gap runs when the (N, L) rows look padded
    with gaps at the end to one length, else None."""
    raw = np.asfortranarray(letters, dtype=np.uint8)
    padded = ctypes.c_int32(0)
    shortest, longest = ctypes.c_int64(0), ctypes.c_int64(0)
    _call("tvm_coev_padded_rows", raw.ctypes.data, raw.shape[0], raw.shape[1],
          ctypes.addressof(padded), ctypes.addressof(shortest), ctypes.addressof(longest))
    return (shortest.value, longest.value) if padded.value else None
