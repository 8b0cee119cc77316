"""One rigidity rule and one accuracy statement for the two elastic-network
solvers: networks that are not rigid although every node has its springs
(a rod, a sheet, a hinge) are refused by both with the same error, soft but
rigid networks state how many digits are right, and a short seeded run of
the differential bench (bench/sparse_network/differential.py) holds the two
solvers to the same verdict and to the stated bound."""

import importlib.util

import numpy as np
import pytest

from conftest import REPO, needs, run_cli
from tolvanex._bindings import enm as sn
from tolvanex.analysis import enm

NETWORK = needs("contactDist", "buildHess", "invHess")
SPARSE = pytest.mark.skipif(not sn.available(), reason="libTolvanexModels' sparse path is "
                                                        "not built")
DATA = REPO / "data"


def _bench():
    found = importlib.util.spec_from_file_location(
        "differential", REPO / "bench" / "sparse_network" / "differential.py")
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def _write_ca(path, xyz, chains):
    """A PDB file of C-alpha atoms (alanines), one residue a node."""
    lines = []
    for k, ((x, y, z), c) in enumerate(zip(xyz, chains)):
        lines.append(f"ATOM  {k + 1:5d}  CA  ALA {c}{k + 1:4d}    {x:8.3f}{y:8.3f}{z:8.3f}"
                     "  1.00 20.00           C")
    path.write_text("\n".join(lines) + "\nEND\n")
    return path


def _rod(jitter, n=40, seed=3):
    rng = np.random.default_rng(seed)
    return np.column_stack([3.8 * np.arange(n), jitter * (rng.random((n, 2)) - 0.5)])


@NETWORK
@SPARSE
def test_a_nearly_collinear_network_is_refused_by_both_solvers_alike():
    # Every node has four springs or more and the network is in one piece:
    # only the spectrum shows its free motions.
    xyz, cutoff = _rod(0.05), 16.0
    refusals = {}
    for solver in ("dense", "sparse"):
        with pytest.raises(enm.NetworkInPieces) as caught:
            enm.elastic_network(xyz, "anm", cutoff, solver=solver)
        refusals[solver] = caught.value
    for err in refusals.values():
        assert "free motion beyond its rigid-body ones" in str(err)
        assert "fewer than three springs" not in str(err) and err.loose
        assert err.zero_modes > 6 and err.expected == 6
    assert "at least" in str(refusals["sparse"])
    assert enm.ZERO_MODE_TOLERANCE == sn.zero_mode_tolerance()


@NETWORK
@SPARSE
def test_a_soft_network_states_its_digits_and_both_solvers_keep_them():
    xyz = _rod(1.5)
    dense = enm.elastic_network(xyz, "anm", 16.0, solver="dense")
    sparse = enm.elastic_network(xyz, "anm", 16.0, solver="sparse")
    eigen = dense.eigenvalues
    assert dense.condition == pytest.approx(eigen[-1] / eigen[6], rel=1e-12)
    assert sparse.condition == pytest.approx(dense.condition, rel=1e-3)
    assert sparse.condition > 1e6  # soft: more than a few digits lost
    for r in (dense, sparse):
        assert r.accuracy == pytest.approx(100 * 2.0 ** -52 * r.condition, rel=1e-15)
    gap = np.max(np.abs(sparse.fluctuations - dense.fluctuations) / dense.fluctuations)
    assert gap <= sparse.accuracy + dense.accuracy


@NETWORK
@SPARSE
def test_a_short_differential_run_agrees_on_every_network():
    bench = _bench()
    results = bench.run(250, seed=11, workers=1, largest=60)
    report = bench.summary(results)
    bad = [r for r in results if not r["same"] or not r.get("within", True)]
    assert bad == [], bad[:3]
    # The run spans what it is for: refusals, answers, soft networks.
    verdicts = report["dense verdicts"]
    assert verdicts.get("not rigid", 0) > 50 and verdicts.get("answer", 0) > 50
    assert report["soft (condition > 1e6)"] > 5
    # A rod whose seventh mode is 0.99999 of the threshold: the first, coarse
    # estimate of the sparse path put it 0.8% above.
    assert bench.compare(bench.make_case(8010013))["sparse"] == "not rigid"


@NETWORK
@SPARSE
@pytest.mark.parametrize("solver", ["dense", "sparse"])
def test_cli_warns_of_a_soft_network_and_states_the_accuracy(tmp_path, solver):
    soft = _write_ca(tmp_path / "rod.pdb", _rod(1.5), "A" * 40)
    code, out, err = run_cli(["enm", soft, "--cutoff", "16", "--solver", solver,
                              "-o", tmp_path / "rod.tsv"])
    assert code == 0, err
    warnings = [line for line in err.splitlines() if line.startswith("warning: the network is soft")]
    assert len(warnings) == 1 and "digits of the fluctuations are right" in warnings[0]
    assert "condition " in err and "relative accuracy " in err
    code, out, err = run_cli(["enm", DATA / "1ubq.pdb", "--solver", solver,
                              "-o", tmp_path / "ubq.tsv"])
    assert code == 0 and "warning" not in err and "relative accuracy" in err


@NETWORK
@SPARSE
@pytest.mark.parametrize("solver", ["dense", "sparse"])
def test_cli_names_the_chain_option_for_pieces_far_apart(tmp_path, solver):
    one = _rod(4.0, n=30)  # a GNM needs no more than a chain of contacts
    xyz = np.vstack([one, one + [0.0, 1000.0, 0.0]])
    path = _write_ca(tmp_path / "two.pdb", xyz, "A" * 30 + "B" * 30)
    code, out, err = run_cli(["enm", path, "--model", "gnm", "--solver", solver])
    assert code == 2 and out == ""
    assert "falls into 2 pieces" in err and " A apart" in err and "--chain" in err
    assert "raise the cut-off" not in err
    # Pieces a little beyond the cut-off: raising it is the useful hint.
    near = np.vstack([one, one + [0.0, 15.0, 0.0]])  # 11 to 20 A apart
    path = _write_ca(tmp_path / "near.pdb", near, "A" * 30 + "B" * 30)
    code, out, err = run_cli(["enm", path, "--model", "gnm", "--solver", solver])
    assert code == 2 and "raise the cut-off" in err and "--chain" not in err
