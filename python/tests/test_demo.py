"""The demo end to end: the shipped data, a structure with an alignment of
its own family, and the one-line failures on bad input files."""

import pathlib

import numpy as np
import pytest

from tolvanex import demo
from conftest import REPO, needs

DATA = REPO / "data"
UBIQUITIN = "MQIFVKTLTGKTITLEVEPSDTIENVKAKIQDKEGIPPDQQRLIFAGKQLEDGRTLSDYNIQKESTLHLVLRLRGG"


@pytest.mark.parametrize("name, shape", [("Pkinase_uniprot20k_hits.fasta", (445, 259)),
                                         ("fn3_seed.sto", (98, 117))])
def test_reads_fasta_and_stockholm(name, shape):
    names, sequences = demo.read_alignment(DATA / name)
    codes = demo.encode(sequences)
    assert codes.shape == shape and len(names) == shape[0]
    assert codes.min() >= 0 and codes.max() == 20 and codes.flags.f_contiguous
    assert demo.encode(["AC-Y", "XWb."]).tolist() == [[0, 1, 20, 19], [20, 18, 20, 20]]


@needs("computeORMI", "computeSUMI", "computeESMI", "computeDEMI", "contactDist",
       "buildHess", "invHess")
def test_shipped_data(tmp_path, capsys):
    assert demo.main(["--out", str(tmp_path)]) == 0
    out = capsys.readouterr().out
    assert "198 C-alpha atoms" in out and "Pearson r" in out
    r = float(out.split("B-factor) = ")[1].split()[0])
    assert r == pytest.approx(0.582, abs=0.002)  # the known value for 1HPV at 15 A
    assert "family check skipped" in out
    for png in ("coupling_heatmap.png", "fluctuations.png"):
        assert (tmp_path / png).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


@needs("computeORMI", "computeSUMI", "computeESMI", "computeDEMI", "contactDist",
       "buildHess", "invHess")
def test_family_check_with_a_matching_alignment(tmp_path, capsys):
    rng = np.random.default_rng(7)
    lines = []
    for k in range(40):
        seq = np.array(list(UBIQUITIN))
        change = rng.random(seq.size) < 0.15
        seq[change] = rng.choice(list(demo.AMINO_ACIDS + "-"), size=change.sum())
        lines += [f">variant{k}", "".join(seq)]
    alignment = tmp_path / "ubiquitin.fasta"
    alignment.write_text("\n".join(lines) + "\n")
    assert demo.main(["--alignment", str(alignment), "--structure", str(DATA / "1ubq.pdb"),
                      "--out", str(tmp_path), "--apc"]) == 0
    out = capsys.readouterr().out
    assert "average-product-corrected" in out
    assert "family check: alignment sequence variant" in out and "matches chain A" in out
    assert out.count("mapped top pairs have C-alpha atoms within 8 A") == 4


@pytest.mark.parametrize("content, option, message", [
    (None, "--alignment", "alignment file not found"),
    (">a\nACDE\n>b\nAC\n", "--alignment", "malformed fasta alignment"),
    ("hello\n", "--alignment", "neither FASTA"),
    ("# STOCKHOLM 1.0\nbroken\n", "--alignment", "malformed stockholm alignment|at least 2 sequences"),
    (None, "--structure", "structure file not found"),
    ("not a structure\n", "--structure", "no model in the structure|C-alpha atoms found"),
    ("ATOM      1  CA  GLY A   1       0.000   0.000   0.000  1.00 10.00           C\n",
     "--structure", "1 C-alpha atoms found; at least 7"),
])
def test_bad_input_is_one_line_and_non_zero(tmp_path, capsys, content, option, message):
    path = tmp_path / "input.txt"
    if content is not None:
        path.write_text(content)
    assert demo.main([option, str(path), "--out", str(tmp_path)]) == 2
    err = capsys.readouterr().err.strip()
    assert len(err.splitlines()) == 1 and err.startswith("tolvanex.demo: error:")
    assert __import__("re").search(message, err)


def test_reads_pdb_gzip_and_mmcif_alike(tmp_path):
    import gzip

    import gemmi

    pdb = DATA / "1ubq.pdb"
    packed = tmp_path / "1ubq.pdb.gz"
    packed.write_bytes(gzip.compress(pdb.read_bytes()))
    cif = tmp_path / "1ubq.cif"
    groups = gemmi.MmcifOutputGroups(True)
    groups.group_pdb = True  # as in wwPDB files
    gemmi.read_structure(str(pdb)).make_mmcif_document(groups).write_file(str(cif))
    reference = demo.Structure(pdb)
    assert len(reference.bfactors) == 76 and reference.sequence == UBIQUITIN[:76]
    for other in (demo.Structure(packed), demo.Structure(cif)):
        assert np.allclose(other.coords, reference.coords)
        assert np.allclose(other.bfactors, reference.bfactors)
        assert other.sequence == reference.sequence


def test_a_short_local_match_is_not_a_family_match():
    rng = np.random.default_rng(3)
    structure = demo.Structure(DATA / "1ubq.pdb")
    noise = lambda k: "".join(rng.choice(list(demo.AMINO_ACIDS), size=k))
    full = [UBIQUITIN[:76]]
    part = [UBIQUITIN[:35] + noise(41), noise(76)]  # identical over 35 of 76 residues only
    match = demo.closest_sequence(["full"], full, structure)
    assert match["name"] == "full" and match["identity"] == 1.0 and len(match["columns"]) == 76
    weak = demo.closest_sequence(["part", "noise"], part, structure)
    assert weak[0] == "weak" and weak[1]["name"] == "part" and weak[1]["coverage"] < 0.8
