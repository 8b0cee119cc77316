"""tolvanex enm: the table, its files and the picture on the shipped structures."""

import gzip
import re

import numpy as np
import pytest

import tolvanex
from conftest import REPO, needs, run_cli

DATA = REPO / "data"
KINASE = DATA / "Pkinase_uniprot20k_hits.fasta"
COUPLING = needs("computeORMI", "computeSUMI", "computeESMI", "computeDEMI")
NETWORK = needs("contactDist", "buildHess", "invHess")
run = run_cli


def enm_table(out: str):
    lines = out.strip().splitlines()
    assert lines[0].split()[:3] == ["index", "chain", "residue"]
    return [line.split() for line in lines[1:]]


@NETWORK
def test_enm_table_file_and_plot(tmp_path):
    pdb = DATA / "1ubq.pdb"
    code, out, err = run(["enm", pdb])
    assert code == 0
    rows = enm_table(out)
    assert len(rows) == 76 and rows[0][:4] == ["1", "A", "1", "MET"]
    r = float(re.search(r"Pearson r .* = (-?[0-9.]+)", err).group(1))
    assert r == pytest.approx(0.571, abs=0.001)  # the known value for 1UBQ at 15 A
    assert "1416 contacts within 15 A; 6 zero modes" in err

    packed = tmp_path / "1ubq.pdb.gz"
    packed.write_bytes(gzip.compress(pdb.read_bytes()))
    csv, png = tmp_path / "fluctuations.csv", tmp_path / "fluctuations.png"
    code, out, err = run(["enm", packed, "--chain", "A", "-o", csv, "--plot", png])
    assert code == 0 and out == ""
    header, *lines = csv.read_text().splitlines()
    assert header == "index,chain,residue,name,bfactor,fluctuation,predicted_b"
    table = np.array([[float(v) for v in line.split(",")[4:]] for line in lines])
    structure = tolvanex.Structure(pdb)
    assert np.array_equal(table[:, 0], structure.bfactors)
    fluct = table[:, 1]
    assert np.corrcoef(fluct, table[:, 0])[0, 1] == pytest.approx(r, abs=0.0005)
    # The predicted B-factors are the least-squares multiple of the
    # fluctuations: the residual is orthogonal to them.
    residual = table[:, 0] - table[:, 2]
    assert abs(residual @ fluct) <= 1e-9 * (table[:, 0] @ fluct)
    assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


@NETWORK
def test_enm_warns_about_a_network_in_pieces():
    code, _, err = run(["enm", DATA / "1ubq.pdb", "--cutoff", 4])
    assert code == 0 and "zero modes instead of 6" in err


