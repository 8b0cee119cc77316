"""mutual_information against direct calls, a numpy re-derivation, its
argument checks, and the threaded (blocked) path against one call (the
plans themselves: test_planner.py)."""

import subprocess
import sys

import numpy as np
import pytest

import tolvanex
from conftest import needs, same_bits

ROUTINES = {"ormi": "computeORMI", "sumi": "computeSUMI", "esmi": "computeESMI",
            "demi": "computeDEMI"}


def symbol_matrix(rng, nrow, ncol, q, g):
    """Random codes with excluded codes in about a fifth of the cells, plus a
    constant column and (when g > 0) a column of excluded codes only."""
    m = q - g
    codes = rng.integers(0, m, size=(nrow, ncol))
    if g:
        holes = rng.random((nrow, ncol)) < 0.2
        codes[holes] = rng.integers(m, q, size=holes.sum())
        codes[:, ncol - 1] = q - 1
    codes[:, 1] = 0
    return np.asfortranarray(codes.astype(np.int32))


def direct_scores(direct, method, symbols, q, g, log):
    nrow, ncol = symbols.shape
    scores = np.zeros((ncol, ncol), order="F")
    i, flag = direct.i, 1 if log else 0
    if method == "ormi":
        direct(ROUTINES[method], symbols, i(ncol), i(nrow), scores, i(q), i(flag))
    else:
        direct(ROUTINES[method], symbols, i(ncol), i(nrow), scores, i(g), i(q), i(flag))
    return scores


def entropy(counts, total):
    p = counts[counts > 0] / total
    return float(-(p * np.log2(p)).sum())


def numpy_score(method, x, y, q, g):
    """The pair's score in bits, straight from its definition."""
    m = q - g
    n = x.size
    both = (x < m) & (y < m)
    joint = np.zeros((q, q))
    np.add.at(joint, (x, y), 1)
    cx, cy = np.bincount(x, minlength=q), np.bincount(y, minlength=q)
    if method == "ormi":
        return entropy(cx, n) + entropy(cy, n) - entropy(joint, n)
    if method == "sumi":
        kept = both.sum()
        if kept == 0:
            return 0.0
        t = joint[:m, :m]
        return entropy(t.sum(1), kept) + entropy(t.sum(0), kept) - entropy(t, kept)
    if method == "esmi":
        kept = both.sum()
        if kept <= 1:
            return 0.0
        t = joint[:m, :m]
        pi, pj = cx[:m] / (x < m).sum(), cy[:m] / (y < m).sum()
        a, b = np.nonzero(t)
        p = t[a, b] / kept
        return float((p * np.log2(p / (pi[a] * pj[b]))).sum())
    # demi: each entropy over its own row count (the counts drop excluded
    # rows only with at most 21 ordinary codes)
    tallied = g >= 1 and m <= 21
    kept = both.sum() if tallied else n
    ni = (x < m).sum() if tallied else n
    nj = (y < m).sum() if tallied else n
    h = lambda c, t: entropy(c, t) if t > 0 else 0.0
    return h(cx[:m], ni) + h(cy[:m], nj) - h(joint[:m, :m], kept)


@needs(*ROUTINES.values())
@pytest.mark.parametrize("method", ROUTINES)
@pytest.mark.parametrize("log", [False, True])
def test_matches_direct_call(direct, rng, method, log):
    q, g = 6, 0 if method == "ormi" else 2
    symbols = symbol_matrix(rng, 83, 11, q, g)
    expected = direct_scores(direct, method, symbols, q, g, log)
    got = tolvanex.mutual_information(symbols, q, excluded=g, method=method, log=log)
    assert same_bits(got, expected)
    # Other integer types and C order are converted, to the same bits.
    converted = tolvanex.mutual_information(np.ascontiguousarray(symbols, dtype=np.int64), q,
                                            excluded=g, method=method, log=log)
    assert same_bits(converted, expected)


@needs(*ROUTINES.values())
@pytest.mark.parametrize("method", ROUTINES)
@pytest.mark.parametrize("q, g", [(5, 1), (21, 1), (23, 1), (4, 0)])
def test_matches_numpy_definition(rng, method, q, g):
    g = 0 if method == "ormi" else g
    symbols = symbol_matrix(rng, 120, 8, q, g)
    got = tolvanex.mutual_information(symbols, q, excluded=g, method=method)
    for i in range(8):
        for j in range(8):
            expected = numpy_score(method, symbols[:, i], symbols[:, j], q, g)
            assert got[i, j] == pytest.approx(expected, abs=1e-12), (i, j)


@needs("computeSUMI")
def test_no_copy_of_int32_fortran_input(rng):
    from tolvanex._bindings.convert import int_matrix
    symbols = symbol_matrix(rng, 10, 3, 4, 1)
    assert int_matrix(symbols, "symbols") is symbols
    assert int_matrix(np.ascontiguousarray(symbols), "symbols").flags.f_contiguous


def _one_bad_code(shape, row, col):
    symbols = np.asfortranarray(np.arange(shape[0] * shape[1], dtype=np.int32).reshape(shape) % 21)
    symbols[row, col] = 21
    return symbols


@pytest.mark.parametrize("kwargs, message", [
    (dict(symbols=np.zeros(5, np.int32)), "symbols: a 2-D"),
    (dict(symbols=np.zeros((4, 3))), "symbols: integer codes"),
    (dict(symbols=np.full((4, 3), 21)), r"symbols: codes must lie in \[0, q\) = \[0, 21\); found 21 at row 0, column 0"),
    (dict(symbols=np.array([[0, 1], [-1, 2]])), "symbols: codes must lie.*found -1 at row 1, column 0"),
    # int32 and narrower codes are first passed to the library, whose NaN
    # answer to a bad code brings the same message, in one call or several.
    (dict(symbols=np.full((4, 3), 21, np.int32)), r"found 21 at row 0, column 0"),
    (dict(symbols=np.array([[0, 1], [-1, 2]], np.int8)), "found -1 at row 1, column 0"),
    (dict(symbols=_one_bad_code((50, 40), 2, 33), jobs=3), "found 21 at row 2, column 33"),
    (dict(q=0), "q: must be at least 1"),
    (dict(q=2.5), "q: an integer"),
    (dict(method="sumi", excluded=22), "excluded: must be at most 21"),
    (dict(method="sumi", excluded=-1), "excluded: must be at least 0"),
    (dict(method="ormi", excluded=1), "excluded: 'ormi' scores over all q codes"),
    (dict(method="mi"), "method: one of 'ormi', 'sumi', 'esmi', 'demi'"),
    (dict(log="yes"), "log: True or False"),
    (dict(jobs=0), "jobs: a positive thread count"),
    (dict(jobs=-2), "jobs: must be at least -1"),
    (dict(jobs=0, client=object()), "jobs: a positive thread count"),  # before the client
])
def test_argument_errors_name_the_argument(kwargs, message):
    args = dict(symbols=np.zeros((4, 3), np.int32), q=21)
    args.update(kwargs)
    with pytest.raises(ValueError, match=message):
        tolvanex.mutual_information(args.pop("symbols"), args.pop("q"), **args)


@needs(*ROUTINES.values())
@pytest.mark.parametrize("method", ROUTINES)
@pytest.mark.parametrize("ncol, jobs, log", [(9, 2, False), (60, 2, True), (40, 3, True), (150, 8, False),
                                            (200, 15, True)])
def test_jobs_bit_identical_to_one_call(rng, method, ncol, jobs, log):
    q, g = 21, 0 if method == "ormi" else 1
    symbols = symbol_matrix(rng, 200, ncol, q, g)
    one = tolvanex.mutual_information(symbols, q, excluded=g, method=method, log=log)
    many = tolvanex.mutual_information(symbols, q, excluded=g, method=method, log=log,
                                       jobs=jobs, progress=False)
    assert same_bits(many, one)


@needs("computeSUMI")
def test_many_split_alignments_of_different_row_counts(rng):
    # Both are split across the threads, whose gather buffers then serve
    # calls on 400 and on 150 rows in turn.
    alignments = [symbol_matrix(rng, 400, 90, 21, 1), symbol_matrix(rng, 150, 80, 21, 1),
                  symbol_matrix(rng, 7, 60, 21, 1)]
    one = [tolvanex.mutual_information(a, 21, excluded=1, method="sumi") for a in alignments]
    for _ in range(3):  # the threads meet the row counts in varying orders
        many = tolvanex.mutual_information_many(alignments, 21, excluded=1, method="sumi",
                                                jobs=4)
        assert all(same_bits(m, o) for m, o in zip(many, one))


@needs("computeORMI")
def test_too_few_rows_are_refused_on_every_path():
    for rows in (0, 1):
        symbols = np.zeros((rows, 12), dtype=np.int32)
        for options in ({}, {"jobs": 4}):
            with pytest.raises(ValueError, match="at least 2 are needed"):
                tolvanex.mutual_information(symbols, 3, **options)
        with pytest.raises(tolvanex.BatchError):
            tolvanex.mutual_information_many([symbols, np.zeros((3, 4), np.int32)], 3)


def test_threads_leave_dask_unloaded():
    """The threaded path must not pull in Dask (a heavy import, and not
    installed everywhere the package runs)."""
    script = ("import sys, numpy as np, tolvanex; "
              "tolvanex.mutual_information(np.zeros((20, 30), np.int32), 3, jobs=4); "
              "tolvanex.mutual_information_many([np.zeros((5, 4), np.int32)], 3, jobs=2); "
              "print(sorted(m for m in sys.modules if m.split('.')[0] in ('dask', 'distributed')))")
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         check=True)
    assert out.stdout.strip() == "[]"
