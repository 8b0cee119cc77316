"""The dense eigendecomposition every host shares: its eigenpairs and its
largest eigenvalue against scipy's own call of the same LAPACK driver with
the sign rule applied here, their independence of OpenBLAS's thread count,
and the refusals."""

import numpy as np
import pytest

import tolvanex
from conftest import REPO, same_bits
from tolvanex._bindings.eigen import largest_eigenvalue, symmetric_eigen
from tolvanex._bindings.library import openblas_thread_functions


def signed(vectors):
    """Each column negated unless its first component of largest magnitude
    is positive: the rule, written here from its statement."""
    v = np.array(vectors, order="F")
    for c in range(v.shape[1]):
        big = int(np.argmax(np.abs(v[:, c])))
        if v[big, c] < 0:
            v[:, c] = -v[:, c]
    return v


@pytest.fixture(scope="module")
def hessian():
    s = tolvanex.Structure(REPO / "data" / "1ubq.pdb")
    return tolvanex.hessian(tolvanex.contact_network(s.coords, 15.0))


@pytest.fixture
def one_blas_thread():
    threads = openblas_thread_functions()
    if threads is None:
        pytest.skip("the BLAS here is not OpenBLAS")
    get, put = threads
    before = get()
    put(1)
    yield put
    put(before)


@pytest.mark.parametrize("driver, count", [("evr", None), ("evd", None), ("evr", 26)])
def test_the_entry_is_lapack_on_one_thread_with_the_sign_rule(hessian, one_blas_thread,
                                                             driver, count):
    scipy_linalg = pytest.importorskip("scipy.linalg")
    values, vectors = symmetric_eigen(hessian, count, driver)
    subset = None if count is None else [0, count - 1]
    expected_values, expected_vectors = scipy_linalg.eigh(hessian, driver=driver,
                                                          subset_by_index=subset)
    assert same_bits(values, expected_values)
    assert same_bits(vectors, signed(expected_vectors))
    # Flip any vector: the rule gives it back.
    flipped = vectors.copy()
    flipped[:, ::4] *= -1.0
    assert same_bits(signed(flipped), vectors)


def test_the_largest_eigenvalue_is_lapacks_to_rounding_and_leaves_the_matrix(hessian):
    scipy_linalg = pytest.importorskip("scipy.linalg")
    n = hessian.shape[0]
    expected = scipy_linalg.eigh(hessian, eigvals_only=True, subset_by_index=[n - 1, n - 1])[0]
    # The library's Lanczos estimate, converged by its residual rule in
    # fewer steps than the order: LAPACK's value to rounding.
    work = np.array(hessian, order="F")
    assert largest_eigenvalue(work, overwrite=True) == pytest.approx(expected, rel=1e-14)
    # Only read, both triangles: the subset then has the bits of a fresh copy.
    assert same_bits(work, hessian)
    fresh = symmetric_eigen(hessian, 26)
    after = symmetric_eigen(work, 26, overwrite=True)
    assert same_bits(fresh[0], after[0]) and same_bits(fresh[1], after[1])


def test_the_bits_do_not_follow_the_callers_blas_threads(hessian, one_blas_thread):
    one = symmetric_eigen(hessian, 30), largest_eigenvalue(hessian)
    one_blas_thread(4)
    four = symmetric_eigen(hessian, 30), largest_eigenvalue(hessian)
    assert same_bits(one[0][0], four[0][0]) and same_bits(one[0][1], four[0][1])
    assert same_bits(np.array([one[1]]), np.array([four[1]]))
    assert openblas_thread_functions()[0]() == 4  # the caller's count, restored


@pytest.mark.parametrize("kwargs, message", [
    ({"count": 0}, "count: a whole number from 1 to 3"),
    ({"count": 2.5}, "count: a whole number"),
    ({"driver": "qr"}, "driver: one of auto, evr, evd"),
    ({"count": 2, "driver": "evd"}, "count: dsyevd computes every eigenpair"),
    ({"matrix": np.ones((2, 3))}, "matrix: a non-empty square matrix"),
    ({"matrix": np.diag([1.0, np.inf, 2.0])}, r"matrix: element \(1, 1\) is inf"),
])
def test_bad_requests_name_the_argument(kwargs, message):
    args = {"matrix": np.diag([1.0, 2.0, 3.0])} | kwargs
    with pytest.raises(ValueError, match=message):
        symmetric_eigen(**args)
    if set(kwargs) == {"matrix"}:  # the same refusals of the largest eigenvalue
        with pytest.raises(ValueError, match=message):
            largest_eigenvalue(kwargs["matrix"])
