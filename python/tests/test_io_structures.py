"""Reading structures: PDB, gzip and mmCIF alike; C-beta positions."""


import re

import numpy as np
import pytest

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


def atom_line(serial, name, resname, chain, number, xyz, altloc=" ", occupancy=1.0,
              bfactor=20.0, record="ATOM  "):
    x, y, z = xyz
    return (f"{record}{serial:>5} {name:<4}{altloc}{resname:>3} {chain}{number:>4}    "
            f"{x:>8}{y:>8}{z:>8}{occupancy:6.2f}{bfactor:6.2f}           C\n")


def chain_lines(n, chain="A", start=1, offset=0.0, hetero=()):
    """C-alpha atoms 3.8 A apart along x (as text with 3 decimals)."""
    lines = []
    for k in range(n):
        record = "HETATM" if k in hetero else "ATOM  "
        name = "MSE" if k in hetero else "ALA"
        lines.append(atom_line(k + 1, "CA", name, chain, start + k,
                               (f"{3.8 * k + offset:.3f}", "1.000", "2.000"), record=record))
    return lines


def test_coordinates_are_the_doubles_of_the_text():
    # Every coordinate is float() of its field (correctly rounded), not a
    # float32 widened: the same bits in every host that rounds correctly.
    lines = [line for line in (DATA / "1iep.pdb").read_text().splitlines()
             if line.startswith("ATOM") and line[12:16] == " CA "]
    expected = np.array([[float(line[a:a + 8]) for a in (30, 38, 46)] for line in lines])
    structure = tolvanex.Structure(DATA / "1iep.pdb")
    assert structure.coords.tobytes() == expected.tobytes()
    assert not np.array_equal(expected.astype(np.float32).astype(np.float64), expected)


def test_alternate_locations_follow_the_chosen_policy(tmp_path):
    lines = chain_lines(8)
    # Residue 3 in two locations: A (occupancy 0.4) and B (0.6); residue 5
    # only in location B.
    lines[2] = atom_line(3, "CA", "ALA", "A", 3, ("7.600", "1.000", "2.000"), "A", 0.4)
    lines.insert(3, atom_line(3, "CA", "SER", "A", 3, ("7.700", "1.500", "2.000"), "B", 0.6))
    lines[5] = atom_line(5, "CA", "ALA", "A", 5, ("15.200", "1.000", "2.000"), "B", 0.5)
    path = tmp_path / "alt.pdb"
    path.write_text("".join(lines))
    for altloc, x, name in [("A", 7.6, "ALA"), ("occupancy", 7.7, "SER"), ("first", 7.6, "ALA"),
                            ("B", 7.7, "SER")]:
        s = tolvanex.Structure(path, altloc=altloc)
        assert len(s.coords) == 8 and s.alternates == 2 and s.altloc == altloc
        assert s.coords[2, 0] == x and s.names[2] == name
        assert s.coords[4, 0] == 15.2  # its only location, whatever the policy
    with pytest.raises(ValueError, match="altloc"):
        tolvanex.Structure(path, altloc="highest")


def test_hetero_residues_gaps_and_chains(tmp_path):
    lines = chain_lines(10, hetero={4}) + chain_lines(8, "B", 1, offset=0.0)
    # Chain B: residues 4-6 missing (the numbers jump, the distance too).
    b = lines[10:]
    del b[3:6]
    for k, line in enumerate(b[3:], start=3):
        b[k] = atom_line(20 + k, "CA", "GLY", "B", k + 4,
                         (f"{3.8 * (k + 3):.3f}", "9.000", "2.000"))
    path = tmp_path / "two.pdb"
    path.write_text("".join(lines[:10] + b))
    s = tolvanex.Structure(path)
    assert s.hetero_skipped == 1 and len(s.coords) == 9 + 5
    assert [c for c, _, _ in s.chain_spans()] == ["A", "B"]
    # The skipped residue opens a gap in chain A too (7.6 A, one number).
    assert [(g.chain, g.missing) for g in s.gaps] == [("A", 1), ("B", 3)]
    with_het = tolvanex.Structure(path, hetero=True)
    assert with_het.hetero == 1 and with_het.names[4] == "MSE" and with_het.sequence[4] == "M"
    assert [g.chain for g in with_het.gaps] == ["B"]


@pytest.mark.parametrize("hetero, message", [
    (set(range(9)), "no C-alpha atoms found (9 more in HETATM records: hetero=True"),
])
def test_too_few_atoms_names_the_hetero_residues_left_out(tmp_path, hetero, message):
    path = tmp_path / "mse.pdb"
    path.write_text("".join(chain_lines(9, hetero=hetero)))
    with pytest.raises(tolvanex.io.InputError, match=re.escape(message)):
        tolvanex.Structure(path)
    assert len(tolvanex.Structure(path, hetero=True).coords) == 9


@pytest.mark.parametrize("field", ["     nan", "     inf", "    -inf"])
def test_a_non_finite_coordinate_is_an_error_naming_the_atom(tmp_path, field):
    lines = chain_lines(9)
    lines[6] = lines[6][:38] + field + lines[6][46:]
    path = tmp_path / "bad.pdb"
    path.write_text("".join(lines))
    with pytest.raises(tolvanex.InputError, match="atom CA of ALA 7 in chain A has a "
                                                  "non-finite coordinate"):
        tolvanex.Structure(path)


def test_predicted_bfactors_written_into_a_copy(tmp_path):
    s = tolvanex.Structure(DATA / "1ubq.pdb")
    out = tmp_path / "out.pdb"
    s.write_bfactors(np.arange(76) + 0.25, out)
    original = (DATA / "1ubq.pdb").read_text().splitlines()
    copy = out.read_text().splitlines()
    assert len(copy) == len(original)
    for before, after in zip(original, copy):
        if before.startswith("ATOM"):
            assert after[:60] == before[:60] and after[66:].rstrip() == before[66:].rstrip()
            assert float(after[60:66]) == int(before[22:26]) - 1 + 0.25
        else:
            assert after == before
    again = tolvanex.Structure(out)
    assert np.array_equal(again.coords, s.coords)
    assert np.array_equal(again.bfactors, np.arange(76) + 0.25)


@pytest.mark.parametrize("newline", ["\n", "\r\n", "\r"])
def test_predicted_bfactors_copy_keeps_every_other_byte(tmp_path, newline):
    # Line breaks as the file has them, a byte that is not UTF-8, a second
    # model and no break after the last line: all copied as they are.
    atoms = [line for line in (DATA / "1ubq.pdb").read_text().splitlines()
             if line.startswith("ATOM")]
    lines = ["REMARK   1 caf\xe9", "MODEL        1", *atoms, "ENDMDL", "MODEL        2", *atoms,
             "ENDMDL", "END"]
    path = tmp_path / "two-models.pdb"
    path.write_bytes(newline.join(lines).encode("latin-1"))
    s = tolvanex.Structure(path)
    assert len(s.coords) == 76
    s.write_bfactors(np.arange(76) + 0.25, tmp_path / "out.pdb")
    first = range(2, 2 + len(atoms))
    expected = [line[:60] + f"{int(line[22:26]) - 1 + 0.25:6.2f}" + line[66:] if k in first
                else line for k, line in enumerate(lines)]
    assert (tmp_path / "out.pdb").read_bytes() == newline.join(expected).encode("latin-1")
