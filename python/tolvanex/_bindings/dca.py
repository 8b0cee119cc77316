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

import numpy as np
from numpy.typing import ArrayLike

from . import library as _library
from .context import CONTEXT_P, Progress, Run
from .controls import thread_count
from .convert import as_real, double_ptr, int_matrix, int_ptr

#: The gauge's reference state of the mean-field model for the protein
#: alphabet: the last amino acid (Y, code 19).
PROTEIN_REFERENCE = 19

# Background frequencies of the 20 amino acids (A..Y) that SCA weighs
# conservation against.
SCA_BACKGROUND = (0.073, 0.025, 0.050, 0.061, 0.042, 0.072, 0.023, 0.053, 0.064, 0.089,
                  0.023, 0.043, 0.052, 0.040, 0.052, 0.073, 0.056, 0.063, 0.013, 0.033)

_I64, _I32, _D = ctypes.c_int64, ctypes.c_int32, ctypes.c_double
_P = ctypes.c_void_p
_SIGNATURES = {
    "tvm_dca_sequence_weights": [_P, _I64, _I64, _I32, _D, _P, _P, CONTEXT_P],
    "tvm_dca_mean_field_memory": [_I64, _I64, _I32, _P, CONTEXT_P],
    "tvm_dca_mean_field_di": [_P, _I64, _I64, _I32, _I32, _P, _D, _P, CONTEXT_P],
    "tvm_dca_omes": [_P, _I64, _I64, _I32, _I32, _P, _P, CONTEXT_P],
    "tvm_dca_sca": [_P, _I64, _I64, _I32, _I32, _P, _P, _P, CONTEXT_P],
}


def _function(name: str):
    lib = _library.load_models()
    fn = getattr(lib, name)
    fn.argtypes = _SIGNATURES[name]
    fn.restype = ctypes.c_int
    return fn


def codes_array(codes: ArrayLike, q: int, name: str = "codes") -> np.ndarray:
    """The alignment's codes as the library reads them, checked: a non-empty
    2-D integer array with every code in [0, q)."""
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
    tolvanex.errors.Cancelled
        `progress` returned False (or raised); a KeyboardInterrupt.

    Examples
    --------
    >>> w, meff = sequence_weights([[0, 1, 2, 3, 4], [0, 1, 2, 3, 4], [5, 6, 7, 8, 9]])
    >>> w.tolist(), meff
    ([0.5, 0.5, 1.0], 2.0)
    """
    threshold = as_real(threshold, "threshold")
    if not 0.0 <= threshold <= 1.0:
        raise ValueError(f"threshold: must be in [0, 1], got {threshold}")
    array = codes_array(codes, q)
    nrow, ncol = array.shape
    weights = np.empty(nrow, dtype=np.float64)
    meff = ctypes.c_double()
    run = Run(threads=thread_count(jobs), memory_limit=0, progress=progress)
    run.check(_function("tvm_dca_sequence_weights")(
        int_ptr(array), nrow, ncol, q, threshold, double_ptr(weights), ctypes.byref(meff),
        run.pointer))
    return weights, meff.value


def mean_field_memory(nrow: int, ncol: int, q: int = 21) -> int:
    """Bytes the mean-field model of an nrow x ncol alignment needs: its
    correlation matrix of (ncol (q - 1))^2 doubles and the frequencies.

    Examples
    --------
    >>> round(mean_field_memory(5000, 800) / 1e9, 2)
    2.05
    """
    out = ctypes.c_int64()
    run = Run()
    run.check(_function("tvm_dca_mean_field_memory")(nrow, ncol, q, ctypes.byref(out),
                                                     run.pointer))
    return int(out.value)


def weights_array(weights, nrow: int) -> np.ndarray:
    """Sequence weights as the library reads them, checked: nrow finite
    values >= 0, not all zero."""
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
        Bad codes, weights or parameters.
    tolvanex.errors.NumericalError
        The correlations are not positive definite (raise `pseudocount`).
    MemoryError
        The model needs more than memory_limit bytes (JobTooLarge: the
        message gives the estimate), or memory ran out.
    tolvanex.errors.Cancelled
        `progress` returned False (or raised); a KeyboardInterrupt.

    Examples
    --------
    >>> rng = np.random.default_rng(1)
    >>> di = direct_information(rng.integers(0, 21, (60, 6)))
    >>> di.shape, bool((di >= 0).all()), bool((di == di.T).all())
    ((6, 6), True, True)
    """
    array = codes_array(codes, q)
    nrow, ncol = array.shape
    w = sequence_weights(array, threshold, q=q, jobs=jobs, progress=progress)[0] \
        if weights is None else weights_array(weights, nrow)
    pseudocount = as_real(pseudocount, "pseudocount")
    if not 0.0 < pseudocount < 1.0:
        raise ValueError(f"pseudocount: must be in (0, 1), got {pseudocount}")
    if reference is None:
        reference = max(q - 2, 0)
    if not 0 <= reference < q:
        raise ValueError(f"reference: a state in [0, {q}) expected, got {reference}")
    di = np.empty((ncol, ncol), dtype=np.float64, order="F")
    lapack = _lapack_count(lapack_jobs)
    # One OpenBLAS thread is the library's own policy; another count is the
    # host's, set here around the call.
    run = Run(threads=thread_count(jobs), memory_limit=memory_limit, progress=progress,
              blas="single" if lapack == 1 else "host")
    with contextlib.nullcontext() if lapack == 1 else _lapack_threads(lapack):
        code = _function("tvm_dca_mean_field_di")(int_ptr(array), nrow, ncol, q, reference,
                                                  double_ptr(w), pseudocount, double_ptr(di),
                                                  run.pointer)
    run.check(code)
    return di


def _lapack_count(lapack_jobs) -> int:
    """OpenBLAS threads `lapack_jobs` asks for, errors naming it."""
    try:
        return thread_count(lapack_jobs)
    except ValueError as err:
        raise ValueError(str(err).replace("jobs:", "lapack_jobs:", 1)) from None


_blas_lock = threading.Lock()


@contextlib.contextmanager
def _lapack_threads(count: int):
    """OpenBLAS on `count` threads for the enclosed call, restored after:
    the host's choice of a count other than the library's one. Its Cholesky
    routines round differently for different thread counts, so the count
    is part of what fixes DI's bits."""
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
    tolvanex.errors.Cancelled
        `progress` returned False (or raised); a KeyboardInterrupt.

    Examples
    --------
    >>> omes([[0, 0], [1, 1], [0, 0], [1, 1]], q=2)
    array([[0., 4.],
           [4., 0.]])
    """
    ncodes, table = _shares_for(shares, q)
    array = codes_array(codes, ncodes)
    nrow, ncol = array.shape
    out = np.empty((ncol, ncol), dtype=np.float64, order="F")
    run = Run(threads=thread_count(jobs), memory_limit=0, progress=progress)
    run.check(_function("tvm_dca_omes")(int_ptr(array), nrow, ncol, q, ncodes,
                                        None if table is None else double_ptr(table),
                                        double_ptr(out), run.pointer))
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
    tolvanex.errors.Cancelled
        `progress` returned False (or raised); a KeyboardInterrupt.

    Examples
    --------
    >>> s = sca([[0, 0], [1, 1], [0, 20], [1, 20]])
    >>> bool(s[0, 1] > 0), bool(s[0, 1] == s[1, 0])
    (True, True)
    """
    ncodes, table = _shares_for(shares, q)
    array = codes_array(codes, ncodes)
    bg = np.zeros(q)
    given = np.asarray(background, dtype=np.float64).ravel()
    if given.size > q:
        raise ValueError(f"background: at most {q} frequencies expected, got {given.size}")
    bg[:given.size] = given
    nrow, ncol = array.shape
    out = np.empty((ncol, ncol), dtype=np.float64, order="F")
    run = Run(threads=thread_count(jobs), memory_limit=0, progress=progress)
    run.check(_function("tvm_dca_sca")(int_ptr(array), nrow, ncol, q, ncodes,
                                       None if table is None else double_ptr(table),
                                       double_ptr(bg), double_ptr(out), run.pointer))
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
