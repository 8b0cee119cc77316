"""One zero-mode rule on every path: a subset of the lowest modes (the
dense solver with n_modes, the command line's --modes on it) judges its
eigenvalues against the true largest eigenvalue, as every eigenpair and the
sparse solver do, so near the threshold all give the same verdict and the
same count of zero modes. A bound on the largest eigenvalue (twice the
largest diagonal element, about 1.47 times it for these rods) called a soft
mode zero that the other paths hold non-zero."""

import numpy as np
import pytest

from conftest import needs, run_cli
from tolvanex._bindings import enm as sn
from tolvanex.analysis import enm

NETWORK = needs("contactDist", "buildHess", "invHess")
SPARSE = pytest.mark.skipif(not sn.available(), reason="libTolvanexModels' sparse path is "
                                                        "not built")
PATHS = {"dense, every mode": {"solver": "dense"},
         "dense, a subset": {"solver": "dense", "n_modes": 10},
         "sparse": {"solver": "sparse"}}


def _rod(jitter, n=40, seed=3):
    """Nearly collinear C-alpha atoms: its softest bending mode over the
    largest eigenvalue grows as jitter**2 (at 16 A, 1.21e-8 at 0.23 A)."""
    rng = np.random.default_rng(seed)
    return np.column_stack([3.8 * np.arange(n), jitter * (rng.random((n, 2)) - 0.5)])


@NETWORK
@SPARSE
@pytest.mark.parametrize("jitter, zero_modes", [
    (0.23, 6),  # mode 7 at 1.21e-8 of the largest: rigid (8.3e-9 of the old bound)
    (0.18, 7),  # mode 8 at 1.29e-8: one free motion, not two (8.8e-9 of the old bound)
])
def test_every_path_counts_the_same_zero_modes_near_the_threshold(jitter, zero_modes):
    xyz = _rod(jitter)
    found = {}
    for name, kwargs in PATHS.items():
        try:
            found[name] = enm.elastic_network(xyz, "anm", 16.0, **kwargs)
        except enm.NetworkInPieces as err:
            found[name] = err
    assert {name: r.zero_modes for name, r in found.items()} == dict.fromkeys(PATHS, zero_modes)
    if zero_modes > 6:
        assert all(isinstance(r, enm.NetworkInPieces) for r in found.values())
        return
    every, subset = found["dense, every mode"], found["dense, a subset"]
    # The same condition, the largest eigenvalue over the lowest non-zero one.
    expected = every.eigenvalues[-1] / every.eigenvalues[6]
    for r in found.values():
        assert r.condition == pytest.approx(expected, rel=1e-3)
        assert r.accuracy == sn.accuracy_bound(r.condition)
    assert subset.condition == pytest.approx(expected, rel=1e-7)
    # Ten of the non-zero modes: a part of every mode's sum.
    assert np.all(subset.fluctuations <= every.fluctuations * (1 + 1e-6))


@NETWORK
def test_the_command_line_subset_holds_the_rigid_rod(tmp_path):
    lines = [f"ATOM  {k + 1:5d}  CA  ALA A{k + 1:4d}    {x:8.3f}{y:8.3f}{z:8.3f}"
             "  1.00 20.00           C" for k, (x, y, z) in enumerate(_rod(0.23))]
    rod = tmp_path / "rod.pdb"
    rod.write_text("\n".join(lines) + "\nEND\n")
    code, out, err = run_cli(["enm", rod, "--cutoff", "16", "--solver", "dense",
                              "--modes", "10", "--output", tmp_path / "rod.tsv"])
    assert code == 0 and "; 6 zero modes\n" in err and "condition 8.3e+07" in err
