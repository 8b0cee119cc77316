"""The dense eigendecomposition's driver chosen by the spectrum ("auto"):
a compact assembly keeps dsyevr's bits, an icosahedral shell (a spectrum of
repeated levels) takes divide and conquer; both at LAPACK's accuracy, and
the shell's levels come out with the icosahedral group's multiplicities."""

import importlib.util

import numpy as np
import pytest

import tolvanex
from conftest import REPO
from tolvanex._bindings.eigen import symmetric_eigen


def _bench_module(*parts):
    found = importlib.util.spec_from_file_location(parts[-1][:-3], REPO.joinpath("bench", *parts))
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


@pytest.fixture(scope="module")
def hessians(tmp_path_factory):
    """ANM Hessians at 15 A: a shell of 60 x 20 residues (3,600 x 3,600)
    and a compact assembly of 400 residues in 2 chains."""
    where = tmp_path_factory.mktemp("spectrum")
    shell, compact = where / "shell.cif", where / "compact.cif"
    assert _bench_module("capsids", "make_capsid.py").main(
        ["-T", "1", "-N", "20", "--out", str(shell)]) == 0
    assembly = _bench_module("make_assembly.py")
    assert assembly.main(["400", "--chain-length", "200", "-o", str(compact)]) == 0
    out = {}
    for name, path in (("shell", shell), ("compact", compact)):
        coords = np.asarray(tolvanex.Structure(path).coords, dtype=float)
        h = tolvanex.hessian(tolvanex.contact_network(coords, 15.0))
        # numpy's own LAPACK call: an independent decomposition.
        out[name] = h, symmetric_eigen(h), np.linalg.eigh(h)
    return out


def _levels(values, relative):
    """Sizes of the runs of eigenvalues (ascending) each within relative *
    max|value| of the one before."""
    breaks = np.flatnonzero(np.diff(values) > relative * np.abs(values).max())
    return np.diff(np.concatenate(([0], breaks + 1, [len(values)])))


@pytest.mark.parametrize("name", ["shell", "compact"])
def test_auto_is_as_accurate_as_lapack(hessians, name):
    h, (values, vectors), reference = hessians[name]
    scale = np.abs(reference[0]).max()
    np.testing.assert_allclose(values, reference[0], rtol=0, atol=1e-12 * scale)
    residual = np.abs(h @ vectors - vectors * values).max() / scale
    orthogonality = np.abs(vectors.T @ vectors - np.eye(len(h))).max()
    ref_residual = np.abs(h @ reference[1] - reference[1] * reference[0]).max() / scale
    ref_orthogonality = np.abs(reference[1].T @ reference[1] - np.eye(len(h))).max()
    n_eps = len(h) * np.finfo(float).eps
    assert residual <= max(10 * ref_residual, n_eps)
    assert orthogonality <= max(10 * ref_orthogonality, 10 * n_eps)


def test_compact_keeps_dsyevrs_bits(hessians):
    h, chosen, _ = hessians["compact"]
    evr = symmetric_eigen(h, driver="evr")
    assert np.array_equal(chosen[0], evr[0]) and np.array_equal(chosen[1], evr[1])


def test_shell_levels_have_the_groups_multiplicities(hessians):
    # 60 residues per site, moved freely by the group: the 3,600 coordinates
    # hold 60 copies of the regular representation, so each irreducible
    # representation of dimension d (1, 3, 3, 4, 5) gives 60 d levels of d
    # copies; the rigid modes are two levels of 3 at zero, one level of 6.
    _, (values, _), reference = hessians["shell"]
    sizes = _levels(values, 1e-8)
    assert sizes[0] == 6 and np.abs(values[:6]).max() < 1e-10 * np.abs(values).max()
    counted = {int(d): int(np.sum(sizes[1:] == d)) for d in np.unique(sizes[1:])}
    assert counted == {1: 60, 3: 2 * 3 * 60 - 2, 4: 4 * 60, 5: 5 * 60}
    # The same levels from an independent decomposition.
    assert np.array_equal(_levels(reference[0], 1e-8), sizes)
