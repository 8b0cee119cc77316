"""pair_term, coupling_matrix and interaction_matrix against direct calls,
numpy re-derivations and their argument checks."""

import numpy as np
import pytest

import tolvanex
from conftest import needs, same_bits


def inputs(rng, n):
    values = np.asfortranarray(rng.normal(size=(n, n)))
    factors = np.asfortranarray(rng.normal(size=(n, n)))
    flags = np.asfortranarray(rng.integers(0, 3, size=(n, n)).astype(np.int32))
    return values, factors, flags


def numpy_term(values, factors, flags, weight, x, y):
    if y == x + 1:
        return values[x, y] * weight if flags[x, y] == 1 else 0.0
    if x == y + 1:
        return 0.0
    return values[x, y] * factors[x, y] * 0.5


@needs("MIJ")
def test_pair_term_matches_direct_call_and_its_cases(direct, rng):
    values, factors, flags = inputs(rng, 6)
    for (x, y) in [(3, 4), (4, 3), (2, 2), (0, 5), (5, 0)]:
        for flag in (0, 1, 2):
            got = tolvanex.pair_term(values, factors, x, y, 0.75, flag)
            expected = direct.dll.MIJ(x, y, x + 6 * y, 0.75, values.ctypes.data,
                                      factors.ctypes.data, flag)
            assert same_bits(got, expected)
            flag_matrix = np.full((6, 6), flag)
            assert same_bits(got, numpy_term(values, factors, flag_matrix, 0.75, x, y))


@needs("initM")
def test_coupling_matrix_matches_direct_call_and_numpy(direct, rng):
    n = 7
    values, factors, flags = inputs(rng, n)
    pairs = np.array([[0, 0], [2, 3], [3, 2], [5, 1], [4, 4], [0, 6], [6, 5]])
    prior = np.asfortranarray(rng.normal(size=(n, n)))
    got = tolvanex.coupling_matrix(pairs, values, factors, flags, weight=1.3, scale=0.7,
                                   out=prior.copy(order="F"))
    expected = prior.copy(order="F")
    first, second = (np.ascontiguousarray(pairs[:, k], dtype=np.int32) for k in range(2))
    direct("initM", first, second, direct.i(n), direct.i(len(pairs)), flags, values, factors,
           direct.d(1.3), direct.d(0.7), expected)
    assert same_bits(got, expected)
    term = lambda x, y: numpy_term(values, factors, flags, 1.3, x, y)
    ref = prior.copy()
    for a, b in pairs:
        if a != b:
            ref[a, b] = ref[b, a] = 0.7 * (-term(a, b) - term(b, a))
        else:
            start = -10 / 0.7 if a == 0 else 0.0
            ref[a, a] = 0.7 * (start + sum(term(a, j) + term(j, a) for j in range(n)))
    assert np.allclose(got, ref, rtol=1e-12, atol=1e-12)
    untouched = np.ones((n, n), dtype=bool)
    untouched[pairs[:, 0], pairs[:, 1]] = untouched[pairs[:, 1], pairs[:, 0]] = False
    assert same_bits(got[untouched], prior[untouched])


@needs("buildInteract")
def test_interaction_matrix_matches_direct_call_and_numpy(direct, rng):
    n, rows = 9, 4
    index = rng.integers(0, rows, size=n).astype(np.int32)
    within = np.asfortranarray(rng.normal(size=(rows, rows)))
    between = np.asfortranarray(rng.normal(size=(rows, rows)))
    lengths = np.array([2, 0, 3, 2], dtype=np.int32)  # positions 7 and 8 uncovered
    prior = np.asfortranarray(rng.normal(size=(n, n)))
    got = tolvanex.interaction_matrix(index, within, between, lengths, out=prior.copy(order="F"))
    expected = prior.copy(order="F")
    direct("buildInteract", index, direct.i(n), within, between, direct.i(rows), lengths,
           direct.i(len(lengths)), expected)
    assert same_bits(got, expected)
    block = np.array([0, 0, 2, 2, 2, 3, 3, -1, -2])
    ref = prior.copy()
    for c in range(7):
        for r in range(n):
            table = within if block[r] == block[c] else between
            ref[r, c] = table[index[r], index[c]]
    assert same_bits(got, ref)


@pytest.mark.parametrize("call, message", [
    (lambda: tolvanex.pair_term(np.eye(3), np.eye(3), 3, 0), "row: must be at most 2"),
    (lambda: tolvanex.pair_term(np.eye(3), np.eye(2), 0, 0), "factors: order 3"),
    (lambda: tolvanex.coupling_matrix([[0, 3]], np.eye(3), np.eye(3)), r"pairs: indices must lie in \[0, 3\)"),
    (lambda: tolvanex.coupling_matrix([0, 1, 2], np.eye(3), np.eye(3)), "pairs: a 2-D array"),
    (lambda: tolvanex.coupling_matrix([[0, 1]], np.eye(3), np.eye(3), np.eye(2, dtype=int)), "flags: order 3"),
    (lambda: tolvanex.coupling_matrix([[0, 1]], np.eye(3), np.eye(3), out=np.zeros((3, 3), np.float32)), "out: a writable"),
    (lambda: tolvanex.interaction_matrix([0, 4], np.eye(4), np.eye(4), [2]), r"table_index: entries must lie in \[0, 4\)"),
    (lambda: tolvanex.interaction_matrix([0, 1], np.eye(2), np.eye(3), [2]), "between: 2 rows"),
    (lambda: tolvanex.interaction_matrix([0, 1, 1], np.eye(2), np.eye(2), [2, 2]), r"block_lengths: block 1 covers positions 2..3"),
    (lambda: tolvanex.interaction_matrix([0, 1, 1], np.eye(2), np.eye(2), [-2, 3]), r"block_lengths: block 1 covers positions -2..0"),
])
def test_argument_errors_name_the_argument(call, message):
    with pytest.raises(ValueError, match=message):
        call()
