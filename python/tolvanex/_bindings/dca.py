"""Direct couplings of an alignment, computed by libTolvanexModels: sequence
weights, the mean-field model's direct information (DI), OMES and SCA.

Each function takes the integer codes of an alignment (rows are sequences,
columns positions; for the protein alphabet 0..19 the amino acids A..Y and
20 the gap/unknown code) and returns numpy arrays. Every result is fixed by
the order of operations stated in include/tolvanex_models.h, so the same
codes give the same bits here, in R and on the command line, for every
`jobs`.
"""

from __future__ import annotations

import contextlib
import ctypes
import threading
from typing import Callable

import numpy as np
from numpy.typing import ArrayLike

from . import library as _library
from .convert import as_real, double_ptr, int_matrix, int_ptr
from .controls import limit_bytes, thread_count

TVM_OK, TVM_BAD_ARGUMENT, TVM_OUT_OF_MEMORY, TVM_TOO_LARGE, TVM_CANCELLED = 0, 1, 3, 4, 6

#: The gauge's reference state of the mean-field model for the protein
#: alphabet: the last amino acid (Y, code 19).
PROTEIN_REFERENCE = 19

# Background frequencies of the 20 amino acids (A..Y) that SCA weighs
# conservation against.
SCA_BACKGROUND = (0.073, 0.025, 0.050, 0.061, 0.042, 0.072, 0.023, 0.053, 0.064, 0.089,
                  0.023, 0.043, 0.052, 0.040, 0.052, 0.073, 0.056, 0.063, 0.013, 0.033)

_PROGRESS = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_char_p, ctypes.c_double, ctypes.c_double,
                             ctypes.c_void_p)
Progress = Callable[[str, float, float], object]


class _Status(ctypes.Structure):
    _fields_ = [("code", ctypes.c_int), ("message", ctypes.c_char * 1024)]


_I64, _I32, _D = ctypes.c_int64, ctypes.c_int32, ctypes.c_double
_P = ctypes.c_void_p
_SIGNATURES = {
    "tvm_sequence_weights_reporting": [_P, _I64, _I64, _I32, _D, _I32, _PROGRESS, _P, _P, _P,
                                       _P],
    "tvm_mean_field_memory": [_I64, _I64, _I32, _P, _P],
    "tvm_mean_field_di": [_P, _I64, _I64, _I32, _I32, _P, _D, _I32, _I64, _PROGRESS, _P, _P, _P],
    "tvm_omes": [_P, _I64, _I64, _I32, _I32, _P, _I32, _PROGRESS, _P, _P, _P],
    "tvm_sca": [_P, _I64, _I64, _I32, _I32, _P, _P, _I32, _PROGRESS, _P, _P, _P],
}


def _function(name: str):
    lib = _library.load_models()
    fn = getattr(lib, name)
    fn.argtypes = _SIGNATURES[name]
    fn.restype = ctypes.c_int
    return fn


def _check(code: int, status: _Status) -> None:
    if code == TVM_OK:
        return
    message = status.message.decode("utf-8", "replace")
    if code in (TVM_OUT_OF_MEMORY, TVM_TOO_LARGE):
        raise MemoryError(message)
    if code == TVM_CANCELLED:
        raise KeyboardInterrupt(message)
    raise ValueError(message)


def _progress(callback: Progress | None):
    if callback is None:
        return _PROGRESS()

    def report(stage, done, total, _user):
        try:
            return 1 if callback(stage.decode(), done, total) is False else 0
        except Exception:  # never let an exception unwind through C
            return 1
    return _PROGRESS(report)


def _codes(codes: ArrayLike, q: int, name: str = "codes") -> np.ndarray:
    array = int_matrix(codes, name)
    if array.shape[0] < 1 or array.shape[1] < 1:
        raise ValueError(f"{name}: at least one sequence and one column are needed, "
                         f"got shape {array.shape}")
    if array.min() < 0 or array.max() >= q:
        raise ValueError(f"{name}: codes must lie in [0, {q}), found "
                         f"{int(array.min())}..{int(array.max())}")
    return array


def sequence_weights(codes: ArrayLike, threshold: float = 0.8, *, q: int = 21,
                     jobs: int = 1, progress: Progress | None = None) -> tuple[np.ndarray, float]:
    """Each sequence's weight, 1 / (the number of sequences similar to it,
    itself included), and their sum Meff.

    Two sequences are similar when their identity, the share of all L
    columns at which their codes are equal, is above the threshold, compared
    in integers: with m equal columns and the threshold read to the nearest
    millionth, N / 10^6, when m * 10^6 > N * L (exactly 80% is not above
    0.8). Every code counts as a symbol, so a gap facing a gap is a match and
    a gap facing a residue a mismatch (ProDy's calcMeff counts so). The
    pairs are compared in blocks of rows, never as an N x N matrix; the
    result is the same for every `jobs`.

    Parameters
    ----------
    codes : (N, L) integer array
        The alignment's codes, each in [0, q).
    threshold : float
        Identity in [0, 1] above which two sequences count as one (0.8).
    q : int
        The number of codes.
    jobs : int
        Threads (-1: every core this process may use).
    progress : callable, optional
        ``progress("sequence weights", done, total)``, blocks of 64 rows
        compared with every later row; returning False stops the run.

    Returns
    -------
    weights : (N,) float64 array
    meff : float
        The weights' sum, in row order.

    Raises
    ------
    ValueError
        codes is not a non-empty 2-D integer array with values in [0, q), or
        threshold is outside [0, 1].

    Examples
    --------
    >>> w, meff = sequence_weights([[0, 1, 2, 3, 4], [0, 1, 2, 3, 4], [5, 6, 7, 8, 9]])
    >>> w.tolist(), meff
    ([0.5, 0.5, 1.0], 2.0)
    """
    threshold = as_real(threshold, "threshold")
    if not 0.0 <= threshold <= 1.0:
        raise ValueError(f"threshold: must be in [0, 1], got {threshold}")
    array = _codes(codes, q)
    nrow, ncol = array.shape
    weights = np.empty(nrow, dtype=np.float64)
    meff = ctypes.c_double()
    status = _Status()
    callback = _progress(progress)
    code = _function("tvm_sequence_weights_reporting")(
        int_ptr(array), nrow, ncol, q, threshold, thread_count(jobs), callback, None,
        double_ptr(weights), ctypes.byref(meff), ctypes.byref(status))
    _check(code, status)
    return weights, meff.value


def mean_field_memory(nrow: int, ncol: int, q: int = 21) -> int:
    """Bytes the mean-field model of an nrow x ncol alignment needs: its
    correlation matrix of (ncol (q - 1))^2 doubles and the frequencies.

    Examples
    --------
    >>> round(mean_field_memory(5000, 800) / 1e9, 2)
    2.05
    """
    out = ctypes.c_double()
    status = _Status()
    _check(_function("tvm_mean_field_memory")(nrow, ncol, q, ctypes.byref(out),
                                              ctypes.byref(status)), status)
    return int(out.value)


def _weights_for(weights, nrow: int) -> np.ndarray:
    w = np.require(np.asarray(weights, dtype=np.float64), requirements=["C", "A"])
    if w.shape != (nrow,):
        raise ValueError(f"weights: {nrow} weights (one per sequence) expected, got shape {w.shape}")
    if not np.all(np.isfinite(w)) or np.any(w < 0) or not w.sum() > 0:
        raise ValueError("weights: finite, non-negative and not all zero expected")
    return w


def direct_information(codes: ArrayLike, *, q: int = 21, weights: ArrayLike | None = None,
                       threshold: float = 0.8, pseudocount: float = 0.5,
                       reference: int | None = None, jobs: int = 1,
                       lapack_jobs: int = 1, memory_limit: int | str = 0,
                       progress: Progress | None = None) -> np.ndarray:
    """Direct information (nats) of every pair of columns under the
    mean-field Potts model.

    The frequencies are weighted by `weights` (by default
    ``sequence_weights(codes, threshold)``) and mixed with a uniform
    pseudo-count of weight `pseudocount`; the connected correlations of
    every state but `reference` (an L(q-1)-square matrix) are inverted by
    LAPACK's Cholesky routines, and each pair's two-site model is fitted to
    the columns' marginals by alternating field updates until no entry moves
    by more than 1e-4. With the defaults this is ProDy's
    ``buildDirectInfoMatrix``. The pair loops run in `jobs` threads without
    changing a bit. The inverse is OpenBLAS's (the LAPACK in use), whose
    rounding depends on its thread count: it runs on `lapack_jobs` threads,
    one by default, so that every host and every `jobs` give the same bits;
    more threads are faster on wide alignments and give that count's bits.

    Parameters
    ----------
    codes : (N, L) integer array
        The alignment's codes, each in [0, q).
    q : int
        The number of states (21 for protein: 20 amino acids and the gap).
    weights : (N,) array, optional
        Sequence weights; computed from `threshold` when not given.
    threshold : float
        The identity threshold of the default weights.
    pseudocount : float
        Weight of the uniform pseudo-count, in (0, 1).
    reference : int, optional
        The state whose couplings are zero; by default q - 2, the last
        ordinary code before the one excluded code (Y, 19, for protein).
    jobs : int
        Threads for the pair loops (-1: every core).
    lapack_jobs : int
        OpenBLAS threads for the Cholesky inverse (-1: every core).
    memory_limit : str, int or float
        The memory allowed, a size ("2G", "512 MiB", "1e9B"; a number
        without a unit is GiB), or 0 for no limit; a larger model is
        refused before it starts (see `mean_field_memory`).
    progress : callable, optional
        ``progress(stage, done, total)``; returning False stops the run.

    Returns
    -------
    (L, L) float64 array
        Symmetric, zero on the diagonal.

    Raises
    ------
    ValueError
        Bad codes, weights or parameters, or correlations that are not
        positive definite.
    MemoryError
        The model needs more than memory_limit bytes (the message gives the
        estimate), or memory ran out.
    KeyboardInterrupt
        `progress` returned False (or raised).

    Examples
    --------
    >>> rng = np.random.default_rng(1)
    >>> di = direct_information(rng.integers(0, 21, (60, 6)))
    >>> di.shape, bool((di >= 0).all()), bool((di == di.T).all())
    ((6, 6), True, True)
    """
    array = _codes(codes, q)
    nrow, ncol = array.shape
    w = sequence_weights(array, threshold, q=q, jobs=jobs, progress=progress)[0] \
        if weights is None else _weights_for(weights, nrow)
    pseudocount = as_real(pseudocount, "pseudocount")
    if not 0.0 < pseudocount < 1.0:
        raise ValueError(f"pseudocount: must be in (0, 1), got {pseudocount}")
    if reference is None:
        reference = max(q - 2, 0)
    if not 0 <= reference < q:
        raise ValueError(f"reference: a state in [0, {q}) expected, got {reference}")
    di = np.empty((ncol, ncol), dtype=np.float64, order="F")
    status = _Status()
    callback = _progress(progress)
    threads, lapack = thread_count(jobs), thread_count(lapack_jobs)
    with _lapack_threads(lapack):
        code = _function("tvm_mean_field_di")(int_ptr(array), nrow, ncol, q, reference,
                                              double_ptr(w), pseudocount, threads,
                                              limit_bytes(memory_limit), callback, None,
                                              double_ptr(di), ctypes.byref(status))
    _check(code, status)
    return di


_blas_lock = threading.Lock()


@contextlib.contextmanager
def _lapack_threads(count: int):
    """OpenBLAS on `count` threads for the enclosed call, restored after.
    Its Cholesky routines round differently for different thread counts, so
    the count is part of what fixes DI's bits."""
    setter = _library.openblas_thread_functions()
    if setter is None:
        yield
        return
    get, put = setter
    with _blas_lock:
        before = get()
        put(count)
        try:
            yield
        finally:
            put(before)


def _shares_for(shares, q: int) -> tuple[int, np.ndarray | None]:
    if shares is None:
        return q, None
    table = np.asarray(shares, dtype=np.float64)
    if table.ndim != 2 or table.shape[1] != q:
        raise ValueError(f"shares: a (k, {q}) table expected, got shape {table.shape}")
    return q + table.shape[0], np.require(table, requirements=["F", "A"])


def omes(codes: ArrayLike, *, q: int = 21, shares: ArrayLike | None = None, jobs: int = 1,
         progress: Progress | None = None) -> np.ndarray:
    """OMES (observed minus expected, squared) of every pair of columns:
    N sum (f_ij - f_i f_j)^2 / (f_i f_j) over the state pairs (gaps
    included) with f_i f_j > 0; unweighted; zero on the diagonal. With the
    ambiguous letters of `protein_ambiguity` this is ProDy's
    ``buildOMESMatrix``.

    Parameters
    ----------
    codes : (N, L) integer array
        Codes in [0, q + k): codes q.. are ambiguous letters.
    q : int
        The number of states.
    shares : (k, q) array, optional
        Row c: how the count of code q + c is shared among the states.
    jobs : int
        Threads (-1: every core); the bits do not depend on it.
    progress : callable, optional
        ``progress(stage, done, total)``; returning False stops the run.

    Returns
    -------
    (L, L) float64 array

    Raises
    ------
    ValueError
        Bad codes or shares.

    Examples
    --------
    >>> omes([[0, 0], [1, 1], [0, 0], [1, 1]], q=2)
    array([[0., 4.],
           [4., 0.]])
    """
    ncodes, table = _shares_for(shares, q)
    array = _codes(codes, ncodes)
    nrow, ncol = array.shape
    out = np.empty((ncol, ncol), dtype=np.float64, order="F")
    status = _Status()
    code = _function("tvm_omes")(int_ptr(array), nrow, ncol, q, ncodes,
                                 None if table is None else double_ptr(table),
                                 thread_count(jobs), _progress(progress), None,
                                 double_ptr(out), ctypes.byref(status))
    _check(code, status)
    return out



def sca(codes: ArrayLike, *, q: int = 21, shares: ArrayLike | None = None,
        background: ArrayLike = SCA_BACKGROUND, jobs: int = 1,
        progress: Progress | None = None) -> np.ndarray:
    """SCA (statistical coupling analysis) of every pair of columns, the
    diagonal included; unweighted.

    Each column's states are weighed by their conservation against the
    background, phi_i(a) = log(f (1 - b) / ((1 - f) b)) (0 where f is 0 or
    1), projected on the column's own direction u_i = phi_i f_i / |phi_i f_i|;
    the score is |sum_ab phi_i(a) u_i(a) phi_j(b) u_j(b) (f_ij(a, b) -
    f_i(a) f_j(b))|, summed a then b in code order. States without a
    background (the gap) take no part. With the default background and the
    ambiguous letters of `protein_ambiguity` this is ProDy's
    ``buildSCAMatrix``.

    Parameters
    ----------
    codes : (N, L) integer array
        Codes in [0, q + k): codes q.. are ambiguous letters.
    q : int
        The number of states.
    shares : (k, q) array, optional
        Row c: how the count of code q + c is shared among the states.
    background : sequence of float
        Background frequency of each state in [0, 1) (the first 20 for
        protein; missing states count 0).
    jobs : int
        Threads (-1: every core); the bits do not depend on it.
    progress : callable, optional
        ``progress(stage, done, total)``; returning False stops the run.

    Returns
    -------
    (L, L) float64 array

    Raises
    ------
    ValueError
        Bad codes, shares or background.

    Examples
    --------
    >>> s = sca([[0, 0], [1, 1], [0, 20], [1, 20]])
    >>> bool(s[0, 1] > 0), bool(s[0, 1] == s[1, 0])
    (True, True)
    """
    ncodes, table = _shares_for(shares, q)
    array = _codes(codes, ncodes)
    bg = np.zeros(q)
    given = np.asarray(background, dtype=np.float64).ravel()
    if given.size > q:
        raise ValueError(f"background: at most {q} frequencies expected, got {given.size}")
    bg[:given.size] = given
    nrow, ncol = array.shape
    out = np.empty((ncol, ncol), dtype=np.float64, order="F")
    status = _Status()
    code = _function("tvm_sca")(int_ptr(array), nrow, ncol, q, ncodes,
                                None if table is None else double_ptr(table), double_ptr(bg),
                                thread_count(jobs), _progress(progress), None,
                                double_ptr(out), ctypes.byref(status))
    _check(code, status)
    return out

# The protein letters that stand for more than one amino acid, and the amino
# acids (codes of A..Y) their one count is shared among.
_PROTEIN_AMBIGUOUS = {"X": tuple(range(20)), "B": (2, 11), "Z": (3, 13), "J": (7, 9)}


def protein_ambiguity(sequences, codes: ArrayLike) -> tuple[np.ndarray, np.ndarray]:
    """The protein codes with the ambiguous letters told apart, and how each
    shares its count, for `omes` and `sca`: X as 1/20 of each amino acid, B
    half D and half N, Z half E and half Q, J half I and half L (codes 21,
    22, 23, 24). Lower case counts as upper case.

    Parameters
    ----------
    sequences : sequence of str
        The aligned sequences the codes were encoded from.
    codes : (N, L) integer array
        Their protein codes (0..19 amino acids, 20 gap/unknown).

    Returns
    -------
    codes : (N, L) int32 array
        A copy with 21..24 where the letters were X, B, Z, J.
    shares : (4, 21) float64 array

    Raises
    ------
    ValueError
        The sequences do not match the codes' shape.

    Examples
    --------
    >>> c, s = protein_ambiguity(["AXB"], [[0, 20, 20]])
    >>> c.tolist(), s.shape, float(s[1, 2]), float(s[1, 11])
    ([[0, 21, 22]], (4, 21), 0.5, 0.5)
    """
    array = np.array(int_matrix(codes, "codes"), dtype=np.int32, order="F")
    if len(sequences) != array.shape[0] or any(len(s) != array.shape[1] for s in sequences):
        raise ValueError(f"sequences: {array.shape[0]} sequences of {array.shape[1]} letters "
                         "expected, as the codes")
    letters = np.frombuffer("".join(sequences).upper().encode("latin-1", "replace"),
                            dtype="S1").reshape(array.shape)
    shares = np.zeros((len(_PROTEIN_AMBIGUOUS), 21))
    for k, (letter, states) in enumerate(_PROTEIN_AMBIGUOUS.items()):
        array[letters == letter.encode()] = 21 + k
        shares[k, list(states)] = 1.0 / len(states)
    return array, shares
