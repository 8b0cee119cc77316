"""pseudo_inverse in threads (tolvanex.inversion) against one call, bit for
bit: skip counts, permuted and repeated mode lists, different left and right
eigenvectors, and orders that leave short last chunks."""

import numpy as np
import pytest

import tolvanex
from tolvanex import inversion
from conftest import needs, same_bits

pytestmark = needs("invHess")


@pytest.mark.parametrize("n, skip, modes, two_sides", [
    (70, 0, "eigh", False),
    (70, 6, "permuted", True),
    (97, 6, "repeated", False),    # columns used twice, others not at all
    (97, 40, "repeated", True),    # fewer used positions than a union's rows
    (97, 96, "permuted", False),   # one used position
    (64, 64, "eigh", True),        # nothing used: zeros
    (64, 200, "eigh", False),
    (5, 1, "permuted", True),      # fewer rows than threads
])
@pytest.mark.parametrize("jobs", [2, 3, 8, 15])
def test_threads_equal_one_call(rng, n, skip, modes, two_sides, jobs):
    v1 = rng.normal(size=(n, n))
    v2 = rng.normal(size=(n, n)) if two_sides else None
    lam = rng.uniform(0.5, 2.0, size=n)
    lam[rng.integers(0, n)] = -lam[0]  # signs do not matter to the split
    chosen = {"eigh": None, "permuted": rng.permutation(n),
              "repeated": rng.integers(0, n, size=n)}[modes]
    one = tolvanex.pseudo_inverse(v1, lam, chosen, skip, v2)
    many = inversion.pseudo_inverse(v1, lam, chosen, skip, v2, jobs=jobs)
    assert same_bits(many, one)
    assert many.flags.f_contiguous


@pytest.mark.parametrize("kwargs, message", [
    (dict(eigenvalues=np.ones(3)), "eigenvalues: 4 values expected"),
    (dict(modes=[0, 1, 2, 4]), r"modes: column numbers must lie in \[0, 4\)"),
    (dict(skip=-1), "skip: must be at least 0"),
    (dict(jobs=0), "jobs: a positive thread count"),
])
def test_argument_errors_as_in_one_call(kwargs, message):
    args = dict(vectors=np.eye(4), eigenvalues=np.ones(4), skip=0, jobs=2)
    args.update(kwargs)
    with pytest.raises(ValueError, match=message):
        inversion.pseudo_inverse(args.pop("vectors"), args.pop("eigenvalues"), **args)
