"""Reading structures: PDB, gzip and mmCIF alike; C-beta positions."""


import numpy as np

import tolvanex
from conftest import REPO

DATA = REPO / "data"
UBIQUITIN = "MQIFVKTLTGKTITLEVEPSDTIENVKAKIQDKEGIPPDQQRLIFAGKQLEDGRTLSDYNIQKESTLHLVLRLRGG"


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
    reference = tolvanex.Structure(pdb)
    assert len(reference.bfactors) == 76 and reference.sequence == UBIQUITIN[:76]
    for other in (tolvanex.Structure(packed), tolvanex.Structure(cif)):
        assert np.allclose(other.coords, reference.coords)
        assert np.allclose(other.beta, reference.beta)
        assert other.beta_origin == reference.beta_origin
        assert np.allclose(other.bfactors, reference.bfactors)
        assert other.sequence == reference.sequence



def test_c_beta_positions(tmp_path):
    lines = (DATA / "1ubq.pdb").read_text().splitlines(keepends=True)
    reference = tolvanex.Structure(DATA / "1ubq.pdb")
    glycine = [k for k, letter in enumerate(reference.sequence) if letter == "G"]
    assert glycine and all(reference.beta_origin[k] == "CA" for k in glycine)
    assert np.array_equal(reference.beta[glycine], reference.coords[glycine])
    assert reference.beta_origin.count("CB") == 76 - len(glycine)
    # Ile 3 without its C-beta: placed from the backbone, near the real one;
    # Val 5 without C-beta and N: its C-alpha stands in.
    def atom(line, name, number):
        return (line.startswith("ATOM") and line[12:16].strip() == name
                and int(line[22:26]) == number)
    trimmed = [line for line in lines if not (atom(line, "CB", 3) or atom(line, "CB", 5)
                                              or atom(line, "N", 5))]
    assert len(lines) - len(trimmed) == 3
    path = tmp_path / "trimmed.pdb"
    path.write_text("".join(trimmed))
    structure = tolvanex.Structure(path)
    assert structure.beta_origin[2] == "ideal" and structure.beta_origin[4] == "CA, no CB"
    assert 0.0 < np.linalg.norm(structure.beta[2] - reference.beta[2]) < 0.4
    assert np.array_equal(structure.beta[4], structure.coords[4])
    others = [k for k in range(76) if k not in (2, 4)]
    assert np.array_equal(structure.beta[others], reference.beta[others])
