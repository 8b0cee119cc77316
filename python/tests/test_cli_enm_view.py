"""tolvanex enm --nmd, --mode-trajectory and --html: the files equal the
Python API's results, and the page renders and animates in headless
Chromium (its screenshots are kept in build/screenshots/ for review)."""

import math
import re
import time

import numpy as np
import pytest

import tolvanex
from conftest import REPO, needs, run_cli
from headless import Browser, chromium_or_skip
from test_io_modes import read_nmd

NETWORK = needs("contactDist", "buildHess", "invHess")
KINASE = REPO / "data" / "1iep.pdb"
SCREENSHOTS = REPO / "build" / "screenshots"


@pytest.fixture(scope="module")
def kinase_views(tmp_path_factory):
    """tolvanex enm data/1iep.pdb --html view.html --nmd modes.nmd
    --mode-trajectory mode2.pdb --mode 2, once for the module."""
    where = tmp_path_factory.mktemp("views")
    paths = {name: where / name for name in ("view.html", "modes.nmd", "mode2.pdb")}
    code, out, err = run_cli(["enm", KINASE, "-o", where / "table.csv",
                              "--html", paths["view.html"], "--nmd", paths["modes.nmd"],
                              "--mode-trajectory", paths["mode2.pdb"], "--mode", "2",
                              "--frames", "12", "--amplitude", "1.5"])
    assert code == 0, err
    return paths, err


@NETWORK
def test_nmd_and_trajectory_equal_the_api(kinase_views):
    paths, err = kinase_views
    assert "wrote the 20 lowest non-zero modes (3N components)" in err
    assert "wrote 12 frames along mode 2 (RMSD 1.5 A" in err
    structure = tolvanex.Structure(KINASE)
    result = tolvanex.elastic_network(structure.coords, "anm", keep_vectors=True,
                                      chains=structure.chains)
    nmd = read_nmd(paths["modes.nmd"].read_text())
    assert np.array_equal(np.array(nmd["coordinates"], dtype=float), structure.coords.reshape(-1))
    assert nmd["resnames"] == structure.names and nmd["chainids"] == structure.chains
    assert nmd["resids"] == [str(v) for v in structure.numbers]
    assert len(nmd["mode"]) == 20
    for k, (index, scale, values) in enumerate(nmd["mode"]):
        assert index == k + 1 and scale == 1.0 / math.sqrt(result.eigenvalues[6 + k])
        assert np.array_equal(values, result.vectors[:, 6 + k])
    frames = tolvanex.mode_frames(structure.coords, result.vectors[:, 7], 1.5, 12)
    atoms = [line for line in paths["mode2.pdb"].read_text().splitlines()
             if line.startswith("ATOM")]
    written = np.array([[float(a[30:38]), float(a[38:46]), float(a[46:54])] for a in atoms])
    assert np.array_equal(written, np.round(frames.reshape(-1, 3), 3))
    # Each file's title names what it holds: 20 of the modes summed (it
    # said "every non-zero mode (N)"), and the trajectory's mode, uncut.
    available = 3 * len(structure.coords) - 6
    assert " ".join(nmd["name"]).endswith(f", the 20 lowest non-zero modes of {available}")
    remarks = [line for line in paths["mode2.pdb"].read_text().splitlines()
               if line.startswith("REMARK")]
    assert all(len(line) <= 80 for line in remarks)
    assert f"mode 2 of {available}" in " ".join(line[11:] for line in remarks)


@NETWORK
def test_prody_reads_the_nmd_file(kinase_views):
    # A peer's reader of the format: the same atoms, modes and eigenvalues
    # (it recovers them as 1 / scale^2).
    prody = pytest.importorskip("prody")
    prody.confProDy(verbosity="none")
    paths, _ = kinase_views
    modes, atoms = prody.parseNMD(str(paths["modes.nmd"]))
    structure = tolvanex.Structure(KINASE)
    result = tolvanex.elastic_network(structure.coords, keep_vectors=True)
    assert modes.numModes() == 20 and modes.is3d()
    assert np.array_equal(atoms.getCoords(), structure.coords)
    assert list(atoms.getResnames()) == structure.names
    assert list(atoms.getChids()) == structure.chains
    assert list(atoms.getResnums()) == structure.numbers
    assert np.array_equal(atoms.getBetas(), structure.bfactors)
    assert np.allclose(modes.getEigvals(), result.eigenvalues[6:26], rtol=1e-12)
    assert np.allclose(modes.getArray(), result.vectors[:, 6:26], atol=1e-12)


@pytest.mark.parametrize("args, message", [
    (["--mode", "2"], "--mode goes with --mode-trajectory"),
    (["--model", "gnm", "--mode-trajectory", "{tmp}/m.pdb"], "GNM mode gives each residue"),
    (["--modes", "3", "--mode-trajectory", "{tmp}/m.pdb", "--mode", "4"],
     "only the 3 lowest non-zero modes"),
    (["--mode-trajectory", "{tmp}/m.pdb", "--mode", "229"], "has 222 non-zero modes"),
    (["--nmd", "{tmp}/m.txt"], "--nmd .*extension must be one of .nmd"),
    (["--html", "{tmp}/missing/view.html"], "cannot write --html"),
    (["--frames", "2", "--mode-trajectory", "{tmp}/m.pdb"], "frame count of at least 3"),
])
def test_view_options_are_checked_before_any_work(tmp_path, args, message):
    code, out, err = run_cli(["enm", REPO / "data" / "1ubq.pdb", "-o", tmp_path / "t.csv"]
                             + [a.format(tmp=tmp_path) for a in args])
    # One error line (after what was read, for the checks that need the
    # structure), exit status 2, and nothing written.
    lines = err.strip().splitlines()
    assert code == 2 and lines[-1].startswith("tolvanex enm: error: "), err
    assert sum("error" in line for line in lines) == 1 and re.search(message, lines[-1]), err
    assert sorted(p.name for p in tmp_path.iterdir()) == []


@NETWORK
@pytest.mark.parametrize("failing, writer", [
    ("--nmd", "write_nmd"), ("--mode-trajectory", "write_mode_trajectory"),
    ("--html", "write_view"),
])
def test_view_outputs_are_written_with_the_others_or_not_at_all(tmp_path, monkeypatch,
                                                                failing, writer):
    # The views come last: a disk that fills up while one is written once
    # left the table, the PDB file and the other views in place.
    import errno
    targets = {"-o": tmp_path / "t.csv", "--pdb": tmp_path / "p.pdb",
               "--nmd": tmp_path / "m.nmd", "--mode-trajectory": tmp_path / "m1.pdb",
               "--html": tmp_path / "v.html"}
    real = getattr(tolvanex, writer)

    def fills_the_disk(*args, **kwargs):
        real(*args, **kwargs)
        raise OSError(errno.ENOSPC, "No space left on device")
    monkeypatch.setattr(tolvanex, writer, fills_the_disk)
    args = [x for option, path in targets.items() for x in (option, path)]
    code, out, err = run_cli(["enm", REPO / "data" / "1ubq.pdb", *args])
    assert code == 2
    assert f"cannot write {failing} {targets[failing]}: No space left on device" in err
    assert "wrote" not in err
    assert list(tmp_path.iterdir()) == []


@NETWORK
def test_nmd_file_names_its_own_path_not_a_temporary(tmp_path):
    nmd = tmp_path / "modes.nmd"
    code, out, err = run_cli(["enm", REPO / "data" / "1ubq.pdb", "-o", tmp_path / "t.csv",
                              "--nmd", nmd])
    assert code == 0, err
    assert nmd.read_text().splitlines()[0] == f"nmwiz_load {nmd}"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["modes.nmd", "t.csv"]


def open_page(browser: Browser, path) -> dict:
    browser.open(path.resolve().as_uri())
    state = browser.wait_for("window.tolvanexView && (tolvanexView.ready || tolvanexView.error)"
                             " && {ready: tolvanexView.ready, error: tolvanexView.error,"
                             " residues: tolvanexView.residueCount}", timeout=60)
    assert state["error"] is None, state["error"]
    return state


def keep(browser: Browser, name: str):
    SCREENSHOTS.mkdir(parents=True, exist_ok=True)
    shot = browser.screenshot(SCREENSHOTS / name)
    assert shot.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n" and shot.stat().st_size > 20_000
    return shot


def click(browser: Browser, x: float, y: float) -> None:
    for kind in ("mouseMoved", "mousePressed", "mouseReleased"):
        browser.call("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left",
                     clickCount=1)


@NETWORK
def test_page_renders_and_animates_in_chromium(kinase_views):
    executable = chromium_or_skip()
    paths, _ = kinase_views
    with Browser(executable) as browser:
        state = open_page(browser, paths["view.html"])
        assert state["residues"] == 548  # every C-alpha atom of both chains drawn
        keep(browser, "view-1iep.png")
        # The toggle: the experimental B-factors on the same colour scale.
        browser.evaluate("document.querySelector('input[value=bfactor]').click()")
        assert browser.evaluate("document.getElementById('legend-title').textContent") \
            .startswith("experimental B-factor")
        keep(browser, "view-1iep-bfactors.png")
        browser.evaluate("document.querySelector('input[value=predicted]').click()")
        # Mode 3 plays: the frame counter advances and the atoms move.
        browser.evaluate("tolvanexView.play(2)")
        before = browser.evaluate("[tolvanexView.frame, tolvanexView.position(100)]")
        browser.wait_for(f"tolvanexView.frame >= {before[0] + 3}", timeout=20)
        after = browser.evaluate("[tolvanexView.frame, tolvanexView.position(100)]")
        assert browser.evaluate("tolvanexView.currentMode") == 2
        assert after[1] != before[1]
        assert np.linalg.norm(np.subtract(after[1], before[1])) < 10.0  # a 2 A RMSD cycle
        keep(browser, "view-1iep-mode3.png")
        # Pausing puts the atoms back; a mouse click on a residue (the
        # front-most one under the pointer) recolours it by correlation.
        browser.evaluate("tolvanexView.pause()")
        click(browser, *browser.evaluate("tolvanexView.screen(200)"))
        browser.wait_for("tolvanexView.selected >= 0", timeout=10)
        assert browser.evaluate("tolvanexView.colouring") == "correlation"
        assert browser.evaluate("document.getElementById('legend-title').textContent") \
            .startswith("cross-correlation with ")
        back = browser.evaluate("tolvanexView.position(100)")
        assert np.allclose(back, np.round(tolvanex.Structure(KINASE).coords[100], 3))
        keep(browser, "view-1iep-correlations.png")
        # Offline: the page itself was the only thing loaded.
        assert browser.requested() == [paths["view.html"].resolve().as_uri()]


@NETWORK
def test_gnm_page_plays_its_modes_as_colours(tmp_path):
    executable = chromium_or_skip()
    # Without the matrix the page computes a clicked residue's correlations
    # from its five embedded modes.
    structure = tolvanex.Structure(REPO / "data" / "1ubq.pdb")
    result = tolvanex.elastic_network(structure.coords, "gnm", n_modes=5, keep_vectors=True)
    page = tmp_path / "gnm.html"
    tolvanex.write_view(page, structure, result, title="1UBQ, GNM")
    with Browser(executable, width=900, height=600) as browser:
        assert open_page(browser, page)["residues"] == 76
        first = browser.evaluate("tolvanexView.position(0)")
        browser.evaluate("tolvanexView.play(4)")
        browser.wait_for("tolvanexView.frame >= 3", timeout=20)
        assert browser.evaluate("document.getElementById('legend-title').textContent") \
            .startswith("GNM mode 5")
        assert browser.evaluate("tolvanexView.position(0)") == first  # colours, not atoms
        keep(browser, "view-1ubq-gnm.png")
        browser.evaluate("tolvanexView.pause(); tolvanexView.select(30)")
        assert browser.evaluate("document.getElementById('legend-title').textContent") \
            .endswith("(lowest 5 modes)")
        row = browser.evaluate("Array.from({length: 76}, (_, j) => tolvanexView.correlation(j))")
    # The same from the modes in float64 (the page has them as float32).
    v, lam = result.vectors[:, 1:6], result.eigenvalues[1:6]
    covariance = (v / lam) @ v.T
    d = np.sqrt(np.diag(covariance))
    assert np.allclose(row, covariance[30] / (d[30] * d), atol=1e-5)


@NETWORK
@pytest.mark.parametrize("frames", [3, 7, 20])
def test_trajectory_reaches_the_rmsd_it_states(tmp_path, frames):
    # "RMSD 2 A at the largest excursion": 1.73 A with 3 frames, 1.95 with 7.
    path = tmp_path / "m.pdb"
    code, _, err = run_cli(["enm", REPO / "data" / "1ubq.pdb", "-o", tmp_path / "t.csv",
                            "--mode-trajectory", path, "--frames", str(frames)])
    assert code == 0 and f"wrote {frames} frames along mode 1 (RMSD 2 A at the largest" in err
    atoms = [line for line in path.read_text().splitlines() if line.startswith("ATOM")]
    xyz = np.array([[float(a[30:38]), float(a[38:46]), float(a[46:54])]
                    for a in atoms]).reshape(frames, -1, 3)
    rmsd = np.sqrt(((xyz - xyz[0]) ** 2).sum(axis=2).mean(axis=1))
    assert rmsd.max() == pytest.approx(2.0, abs=1e-3)  # to the file's 3 decimals


def two_letter_assembly(tmp_path):
    from test_io_structures import assembly_cif
    return assembly_cif(tmp_path / "assembly.cif")


@NETWORK
@pytest.mark.parametrize("option", ["--pdb", "--mode-trajectory"])
def test_pdb_that_cannot_hold_the_chains_is_refused_before_any_work(tmp_path, monkeypatch,
                                                                     option):
    # It ran the network, then wrote chains A and B (--pdb) or refused the
    # chains (--mode-trajectory) and lost the other outputs with it.
    from tolvanex.cli import enm as command

    def no_work(*args, **kwargs):
        raise AssertionError("the network was computed")
    monkeypatch.setattr(command, "elastic_network", no_work)
    source = two_letter_assembly(tmp_path)
    target = tmp_path / "out.pdb"
    code, out, err = run_cli(["enm", source, "-o", tmp_path / "t.csv", option, target])
    lines = err.strip().splitlines()
    assert code == 2 and sum("error" in line for line in lines) == 1, err
    assert lines[-1].startswith(f"tolvanex enm: error: {option} {target}: a PDB file cannot "
                                "hold this ") and "of 72 chains); name a .cif file" in lines[-1]
    assert sorted(p.name for p in tmp_path.iterdir()) == ["assembly.cif"]


@NETWORK
def test_mmcif_outputs_hold_every_chain_and_atom(tmp_path):
    gemmi = pytest.importorskip("gemmi")
    source = two_letter_assembly(tmp_path)
    paths = {name: tmp_path / name for name in ("t.csv", "p.cif", "m.cif", "m.nmd")}
    code, _, err = run_cli(["enm", source, "-o", paths["t.csv"], "--pdb", paths["p.cif"],
                            "--mode-trajectory", paths["m.cif"], "--frames", "5",
                            "--nmd", paths["m.nmd"]])
    assert code == 0, err
    predicted = [float(line.split(",")[-1])
                 for line in paths["t.csv"].read_text().splitlines()[1:]]
    model = gemmi.read_structure(str(source))[0]
    copy = gemmi.read_structure(str(paths["p.cif"]))[0]
    assert [(c.name, r.seqid.num, a.name, a.pos.tolist()) for c in copy for r in c for a in r] \
        == [(c.name, r.seqid.num, a.name, a.pos.tolist()) for c in model for r in c for a in r]
    assert np.allclose([a.b_iso for c in copy for r in c for a in r], np.repeat(predicted, 3),
                       rtol=1e-6)  # gemmi keeps float32
    trajectory = gemmi.read_structure(str(paths["m.cif"]))
    assert len(trajectory) == 5 and all(
        [c.name for c in m] == [c.name for c in model] and m.count_atom_sites() == 216
        for m in trajectory)
    assert " ".join(read_nmd(paths["m.nmd"].read_text())["name"]).endswith(
        "the 20 lowest non-zero modes of 642")
