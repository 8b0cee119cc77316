"""The capsid generator of the benches (bench/capsids/make_capsid.py), read
back through the package's structure reader: 60 T chains of real residue
names, every icosahedral rotation mapping the capsid onto itself to 1e-9 A,
no two residues closer than the stated approach, neighbour counts of a
protein-dense shell, and the same file for the same arguments."""

import importlib.util
import math

import numpy as np
import pytest

from conftest import REPO
from tolvanex.io import AMINO_ACIDS, Structure

# The generator checks its closest approach with scipy's k-d tree, and so do these tests.
cKDTree = pytest.importorskip("scipy.spatial").cKDTree

THREE_LETTER = {"ALA", "ARG", "ASN", "ASP", "CYS", "GLN", "GLU", "GLY", "HIS", "ILE", "LEU",
                "LYS", "MET", "PHE", "PRO", "SER", "THR", "TRP", "TYR", "VAL"}


def _generator():
    found = importlib.util.spec_from_file_location(
        "make_capsid", REPO / "bench" / "capsids" / "make_capsid.py")
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


@pytest.fixture(scope="module")
def generator():
    return _generator()


@pytest.fixture(scope="module", params=[(1, 50), (3, 60)], ids=["T1", "T3"])
def capsid(request, generator, tmp_path_factory):
    t, n = request.param
    path = tmp_path_factory.mktemp("capsid") / f"t{t}.cif"
    assert generator.main(["-T", str(t), "-N", str(n), "--seed", "4", "--out", str(path)]) == 0
    return t, n, path, Structure(path)


def _rotations(generator):
    """The generator's rotations, held to what makes them the icosahedral
    group: 60 distinct rotations closed under products, with axes of
    order 2, 3 and 5 in the counts the group has (15, 10 and 6 axes)."""
    r = generator.rotations()
    assert r.shape == (60, 3, 3)
    for m in r:
        assert np.abs(m.T @ m - np.eye(3)).max() <= 1e-15
        assert np.linalg.det(m) == pytest.approx(1.0, abs=1e-14)
    flat = r.reshape(60, 9)
    for a in r:
        products = (a @ r).reshape(60, 1, 9)
        nearest = np.abs(products - flat[None, :, :]).max(2).min(1)
        assert nearest.max() < 1e-14
    # Rotation angle from the trace: cos = (trace - 1) / 2.
    angles = np.degrees(np.arccos(np.clip((np.trace(r, axis1=1, axis2=2) - 1) / 2, -1, 1)))
    counts = {round(a): int(np.sum(np.abs(angles - a) < 1e-6)) for a in (0, 72, 120, 144, 180)}
    assert counts == {0: 1, 72: 12, 120: 20, 144: 12, 180: 15}
    return r


def test_chains_and_residues(capsid):
    t, n, _, s = capsid
    assert len(s.coords) == 60 * n
    spans = s.chain_spans()
    assert len(spans) == 60 * t
    names = [c for c, _, _ in spans]
    assert len(set(names)) == 60 * t
    assert names[:3] == ["A", "B", "C"] and names[26:28] == ["AA", "AB"]
    sizes = [stop - start for _, start, stop in spans]
    assert sum(sizes) == 60 * n and max(sizes) - min(sizes) <= 1
    assert set(s.names) <= THREE_LETTER and set(s.sequence) <= set(AMINO_ACIDS)
    # Each chain a walk of 3.8 A steps, with no gap the reader would report.
    assert s.gaps == []
    for _, start, stop in spans:
        steps = np.linalg.norm(np.diff(s.coords[start:stop], axis=0), axis=1)
        assert np.abs(steps - 3.8).max() < 1e-9


def test_every_rotation_maps_the_capsid_onto_itself(capsid, generator):
    t, n, _, s = capsid
    copies = s.coords.reshape(60, n, 3)
    centres = copies.mean(1)
    for m in _rotations(generator):
        image = copies @ m.T
        # The copy each rotated copy lands on: the one with the nearest centre.
        match = np.argmin(np.linalg.norm(image.mean(1)[:, None, :] - centres[None], axis=2), 1)
        assert sorted(match) == list(range(60))
        assert np.abs(image - copies[match]).max() <= 1e-9


def test_no_two_residues_closer_than_the_approach(capsid):
    t, n, _, s = capsid
    chains = np.array(s.chains)
    pairs = cKDTree(s.coords).query_pairs(3.5, output_type="ndarray")
    assert len(pairs) == 0
    # The shell holds them all, at the radii of the stated rule for a small
    # capsid (inner = outer / 2, the shell's volume 130 A^3 a residue).
    inner = (3 * 60 * n * 130.0 / (4 * math.pi * 7)) ** (1 / 3)
    r = np.linalg.norm(s.coords, axis=1)
    assert r.min() >= inner and r.max() <= 2 * inner
    assert len(np.unique(chains)) == 60 * t


def test_neighbour_counts_of_a_protein_dense_shell(capsid):
    _, _, _, s = capsid
    tree = cKDTree(s.coords)
    bulk = 4 / 3 * math.pi * 1000 / 130  # residues within 10 A deep inside: 32
    at10 = tree.query_ball_point(s.coords, 10.0, return_length=True) - 1
    at15 = tree.query_ball_point(s.coords, 15.0, return_length=True) - 1
    # The shell's two surfaces take some, the hard core none.
    assert 0.6 * bulk <= at10.mean() <= bulk
    assert at10.min() >= 6
    assert 2.5 * at10.mean() <= at15.mean() <= 3.375 * at10.mean()


def test_same_arguments_same_bytes(generator, tmp_path):
    paths = [tmp_path / f"{k}.cif" for k in range(3)]
    for path, seed in zip(paths, (7, 7, 8)):
        assert generator.main(["-N", "30", "--seed", str(seed), "--out", str(path)]) == 0
    first, again, other = (p.read_bytes() for p in paths)
    assert first == again and first != other


@pytest.mark.parametrize("arguments", [
    ["-T", "3", "-N", "8"],          # fewer than 3 residues a chain
    ["-N", "50", "--density", "0"],
    ["-N", "50", "--min-distance", "3.9"],
])
def test_bad_arguments_are_refused(generator, tmp_path, arguments, capsys):
    path = tmp_path / "x.cif"
    with pytest.raises(SystemExit) as stop:
        generator.main(arguments + ["--out", str(path)])
    assert stop.value.code == 2 and not path.exists()
    assert len(capsys.readouterr().err.strip().splitlines()[-1]) > 0


def test_a_radius_too_small_is_refused(generator, tmp_path, capsys):
    path = tmp_path / "x.cif"
    assert generator.main(["-N", "50", "--radius", "30", "--out", str(path)]) == 2
    assert not path.exists()
    assert capsys.readouterr().err.strip() == \
        "make_capsid.py: radius: a ball of 30 A holds fewer than 3000 residues at 130 A^3 each"
