"""contact_network, hessian, pseudo_inverse and bfactor_sums against direct
calls, numpy re-derivations and their argument checks."""

import numpy as np
import pytest

import tolvanex
from conftest import needs, same_bits


def coordinates(rng, n):
    return rng.normal(scale=6.0, size=(n, 3))


def direct_network(direct, coords, cutoff):
    n = coords.shape[0]
    x, y, z = (np.ascontiguousarray(coords[:, k]) for k in range(3))
    contacts = np.zeros((n, n), dtype=np.int32, order="F")
    mats = [np.zeros((n, n), order="F") for _ in range(4)]
    direct("contactDist", contacts, *mats, direct.i(n), direct.d(cutoff * cutoff), x, y, z)
    return contacts, mats


@needs("contactDist")
def test_contact_network_matches_direct_call_and_numpy(direct, rng):
    coords = coordinates(rng, 37)
    net = tolvanex.contact_network(coords, 9.5)
    contacts, mats = direct_network(direct, coords, 9.5)
    assert np.array_equal(net.contacts, contacts)
    for got, expected in zip(net[1:], mats):
        assert same_bits(got, expected)
    # Lower-numbered node minus higher-numbered one, in both triangles.
    lower = np.minimum.outer(np.arange(37), np.arange(37))
    upper = np.maximum.outer(np.arange(37), np.arange(37))
    diffs = [coords[lower, k] - coords[upper, k] for k in range(3)]
    sq = (diffs[0] * diffs[0] + diffs[1] * diffs[1]) + diffs[2] * diffs[2]
    off = ~np.eye(37, dtype=bool)
    for got, expected in zip(net[1:], diffs + [sq]):
        assert same_bits(got[off], expected[off]) and not got[~off].any()
    assert np.array_equal(net.contacts, ((sq <= 9.5**2) & off).astype(np.int32))


@needs("contactDist", "buildHess")
def test_hessian_matches_direct_call_and_the_spring_network(direct, rng):
    n = 25
    coords = coordinates(rng, n)
    net = tolvanex.contact_network(coords, 8.0)
    springs = rng.uniform(0.5, 2.0, size=(n, n))
    springs = np.asfortranarray(springs + springs.T)
    got = tolvanex.hessian(net, springs)
    expected = np.zeros((3 * n, 3 * n), order="F")
    direct("buildHess", direct.i(n), net.contacts, expected, springs, *net[1:])
    assert same_bits(got, expected)
    # -g u u^T / d^2 off the diagonal, minus the row's block sum on it.
    ref = np.zeros((3 * n, 3 * n))
    for r in range(n):
        for c in range(n):
            if net.contacts[r, c]:
                u = coords[r] - coords[c]
                block = -springs[r, c] * np.outer(u, u) / (u @ u)
                ref[3 * r:3 * r + 3, 3 * c:3 * c + 3] = block
                ref[3 * r:3 * r + 3, 3 * r:3 * r + 3] -= block
    assert np.allclose(got, ref, rtol=1e-12, atol=1e-12)
    assert same_bits(tolvanex.hessian(net, 1.5), tolvanex.hessian(net, np.full((n, n), 1.5)))


@needs("invHess")
def test_pseudo_inverse_matches_direct_call_and_numpy_pinv(direct, rng):
    n, rank = 9, 7
    basis = rng.normal(size=(n, rank))
    matrix = basis @ basis.T  # symmetric, two zero modes
    values, vectors = np.linalg.eigh(matrix)
    got = tolvanex.pseudo_inverse(vectors, values, skip=n - rank)
    assert np.allclose(got, np.linalg.pinv(matrix, hermitian=True), rtol=1e-9, atol=1e-9)
    # Modes in another order, with their eigenvalues alongside.
    order = np.array([1, 0, 8, 3, 2, 7, 4, 6, 5])
    left = np.asfortranarray(rng.normal(size=(n, n)))
    shuffled = tolvanex.pseudo_inverse(left, values[order], modes=order, skip=2, right=vectors)
    expected = np.zeros((n, n), order="F")
    direct("invHess", direct.i(n), expected, left, (order + 1).astype(np.int32),
           np.ascontiguousarray(values[order]), direct.i(2), np.asfortranarray(vectors))
    assert same_bits(shuffled, expected)
    assert not tolvanex.pseudo_inverse(vectors, values, skip=n).any()


@needs("getBfacs")
def test_bfactor_sums_match_direct_call_and_closed_form(direct, rng):
    n = 14
    c = np.asfortranarray(rng.normal(size=(n, n)))
    got = tolvanex.bfactor_sums(c)
    expected = np.zeros(n)
    direct("getBfacs", direct.i(n), c, expected)
    assert same_bits(got, expected)
    row, col, diag = c.sum(1), c.sum(0), np.diag(c)
    others = c.sum() - row - col + diag
    assert np.allclose(got, others - (2 * n - 2) * (row - diag), rtol=1e-12, atol=1e-10)
    assert same_bits(tolvanex.bfactor_sums([[1.0, 100.0], [10.0, 1000.0]]), [800.0, -19.0])


@pytest.mark.parametrize("call, message", [
    (lambda: tolvanex.contact_network(np.zeros((4, 2)), 1.0), r"coords: an \(N, 3\) array"),
    (lambda: tolvanex.contact_network(np.zeros(3), 1.0), "coords: a 2-D array"),
    (lambda: tolvanex.contact_network(np.zeros((4, 3)), -1.0), "cutoff: a non-negative"),
    (lambda: tolvanex.contact_network(np.zeros((4, 3)), float("nan")), "cutoff: a non-negative"),
    (lambda: tolvanex.hessian((1, 2)), "network: a ContactNetwork"),
    (lambda: tolvanex.hessian(tolvanex.ContactNetwork(np.zeros((3, 3), np.int32),
                                                      *[np.zeros((3, 3))] * 3, np.zeros((3, 2)))),
     "network.sq_dist: a square matrix"),
    (lambda: tolvanex.hessian(tolvanex.ContactNetwork(np.zeros((3, 3), np.int32),
                                                      *[np.zeros((3, 3))] * 4), np.ones((2, 2))),
     "springs: order 3 expected"),
    (lambda: tolvanex.pseudo_inverse(np.eye(3), np.ones(2)), "eigenvalues: 3 values"),
    (lambda: tolvanex.pseudo_inverse(np.eye(3), np.ones(3), modes=[0, 1, 3], skip=0),
     r"modes: column numbers must lie in \[0, 3\)"),
    (lambda: tolvanex.pseudo_inverse(np.eye(3), np.ones(3), skip=-1), "skip: must be at least 0"),
    (lambda: tolvanex.pseudo_inverse(np.eye(3), np.ones(3), right=np.eye(2)), "right: order 3"),
    (lambda: tolvanex.bfactor_sums(np.zeros((2, 3))), "matrix: a square matrix"),
])
def test_argument_errors_name_the_argument(call, message):
    with pytest.raises(ValueError, match=message):
        call()
