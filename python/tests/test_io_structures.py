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
    # Residue 5 goes under "A" (its C-alpha is at B only), as ProDy's
    # parsePDB(altloc="A") and bio3d's read.pdb drop it; the other policies
    # keep its only location.
    for altloc, x, name, kept in [("A", 7.6, "ALA", 7), ("occupancy", 7.7, "SER", 8),
                                  ("first", 7.6, "ALA", 8), ("B", 7.7, "SER", 8)]:
        s = tolvanex.Structure(path, altloc=altloc)
        assert len(s.coords) == kept and s.alternates == 2 and s.altloc == altloc
        assert s.coords[2, 0] == x and s.names[2] == name
        assert s.dropped == 8 - kept and s.duplicates == 0
        if kept == 8:
            assert s.coords[4, 0] == 15.2
        else:
            assert 5 not in s.numbers and s.dropped_residues == "ALA 5 (chain A)"
    # A location the file does not use is an error naming those it does.
    with pytest.raises(tolvanex.io.InputError, match=r"no alternate location 'C' .*used: A, B"):
        tolvanex.Structure(path, altloc="C")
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


def former_reader(name):
    """What the package's former pure-Python reader gave on a shipped file
    (stored once; its code is bench/structures/python_reader.py)."""
    import json

    table = json.loads((REPO / "python/tests/data/structures_python_reader.json").read_text())
    return table[name]


def pdb_as_mmcif(text):
    """The first model's atom records as an _atom_site loop, field by field."""
    rows = ["data_copy", "loop_"] + [f"_atom_site.{tag}" for tag in (
        "group_PDB", "auth_atom_id", "label_alt_id", "auth_comp_id", "auth_asym_id",
        "auth_seq_id", "pdbx_PDB_ins_code", "Cartn_x", "Cartn_y", "Cartn_z", "occupancy",
        "B_iso_or_equiv", "type_symbol")]
    for line in text.splitlines():
        if line.startswith("ENDMDL"):
            break
        if line.startswith(("ATOM  ", "HETATM")):
            fields = [line[:6], line[12:16], line[16], line[17:20], line[21], line[22:26],
                      line[26], line[30:38], line[38:46], line[46:54], line[54:60],
                      line[60:66], line[76:78]]
            rows.append(" ".join(f.strip() or "." for f in fields))
    return "\n".join(rows) + "\n"


@pytest.mark.parametrize("name", ["1ubq.pdb", "1iep.pdb", "1hpv.pdb"])
def test_shipped_structures_give_the_former_readers_atoms(tmp_path, name):
    import gzip

    pdb = DATA / name
    packed = tmp_path / (name + ".gz")
    packed.write_bytes(gzip.compress(pdb.read_bytes()))
    cif = tmp_path / (name[:-4] + ".cif")
    cif.write_text(pdb_as_mmcif(pdb.read_text()))
    want = former_reader(name)
    for path in (pdb, packed, cif):
        s = tolvanex.Structure(path)
        assert s.coords.tolist() == want["coords"] and s.beta.tolist() == want["beta"]
        assert s.bfactors.tolist() == want["bfactors"] and s.beta_origin == want["origin"]
        assert (s.chains, s.numbers, s.insertion_codes, s.names, s.sequence) == (
            want["chains"], want["numbers"], want["icodes"], want["names"], want["sequence"])
        assert [list(g) for g in s.gaps] == want["gaps"]
        assert (s.alternates, s.hetero, s.hetero_skipped) == (
            want["alternates"], want["hetero"], want["hetero_skipped"])


def test_a_large_assembly_in_mmcif_reads_as_gemmi_reads_it(tmp_path):
    # More than 99,999 atoms and 240 chains (two-letter names), insertion
    # codes, gzipped: the C-alpha atoms of the first model, location A,
    # against gemmi's own.
    import subprocess
    import sys

    import gemmi

    path = tmp_path / "assembly.cif.gz"
    subprocess.run([sys.executable, REPO / "bench/structures/make_large_cif.py", "120000",
                    "--chain-length", "60", "-o", path], check=True)
    s = tolvanex.Structure(path)
    model = gemmi.read_structure(str(path))[0]
    want = [(chain.name, r.seqid.num, r.seqid.icode.strip(), r["CA"][0].pos.tolist())
            for chain in model for r in chain]
    assert len(s.coords) == len(want) > 14000 and len(set(s.chains)) == len(model) > 240
    assert [(c, n, i) for c, n, i, _ in want] == list(zip(s.chains, s.numbers,
                                                          s.insertion_codes))
    assert np.abs(s.coords - np.array([xyz for *_, xyz in want])).max() < 1e-6
    assert s.insertion_codes.count("A") == sum(r.seqid.icode == "A" for c in model for r in c) > 0
    alternates = sum(any(a.altloc != "\0" for a in r) for chain in model for r in chain)
    assert s.alternates == alternates > 0 and s.duplicates == 0 and s.dropped == 0


def test_a_repeated_record_is_a_duplicate_not_an_alternate_location(tmp_path):
    lines = chain_lines(8)
    lines.insert(4, lines[3])  # residue 4's C-alpha twice, as it was
    lines.insert(7, atom_line(6, "CA", "ALA", "A", 6, ("30.000", "1.000", "2.000")))
    path = tmp_path / "dup.pdb"
    path.write_text("".join(lines))
    s = tolvanex.Structure(path)
    assert len(s.coords) == 8 and s.coords[5, 0] == 19.0  # the first record is kept
    assert s.alternates == 0 and s.altloc_letters == ""
    assert s.duplicates == 2 and s.duplicate_residues == "ALA 4 (chain A), ALA 6 (chain A)"


def test_the_copy_gives_every_location_of_a_residue_its_value(tmp_path):
    lines = chain_lines(8)
    lines[2] = atom_line(3, "CA", "ALA", "A", 3, ("7.600", "1.000", "2.000"), "A", 0.6)
    lines.insert(3, atom_line(3, "CA", "ALA", "A", 3, ("7.700", "1.500", "2.000"), "B", 0.4))
    lines.insert(4, atom_line(3, "CB", "ALA", "A", 3, ("7.900", "2.000", "2.000"), "B", 0.4))
    lines.insert(6, lines[5])  # and a duplicate of residue 4
    path, out = tmp_path / "alt.pdb", tmp_path / "out.pdb"
    path.write_text("".join(lines))
    s = tolvanex.Structure(path)
    s.write_bfactors(np.arange(8.0) + 50, out)
    written = out.read_text().splitlines()
    assert [line[60:66] for line in written[2:6]] == [" 52.00"] * 3 + [" 53.00"]
    assert written[6][60:66] == " 53.00"
    assert [line[:60] + line[66:] for line in written] == \
        [line[:60] + line[66:] for line in "".join(lines).splitlines()]


def test_file_problems_name_the_file(tmp_path):
    import gzip

    binary = tmp_path / "binary.pdb"
    binary.write_bytes(bytes(range(256)) * 8)
    cut = tmp_path / "cut.pdb.gz"
    cut.write_bytes(gzip.compress((DATA / "1ubq.pdb").read_bytes())[:2000])
    bad_cif = tmp_path / "bad.cif"
    bad_cif.write_text("data_x\nloop_\n_atom_site.id\n_atom_site.Cartn_x\n1 'open\n")
    for path, message in [(binary, "no atom records"), (cut, "truncated gzip data"),
                          (tmp_path, "is not a regular file"),
                          (tmp_path / "none.pdb", "structure file not found"),
                          (bad_cif, r"bad.cif, line 5: malformed mmCIF file")]:
        with pytest.raises(tolvanex.io.InputError, match=message) as caught:
            tolvanex.Structure(path)
        assert str(path) in str(caught.value) and "\n" not in str(caught.value)


def test_the_binding_refuses_a_file_over_its_memory_limit():
    from tolvanex._bindings.structure import read_atoms

    with pytest.raises(MemoryError, match=r"1ubq.pdb needs about [0-9.]+ KiB, more than the 1000 B allowed"):
        read_atoms(DATA / "1ubq.pdb", memory_limit=1000)
    with pytest.raises(ValueError, match="chain: a chain id"):
        read_atoms(DATA / "1ubq.pdb", chain=1)


def test_the_budget_rule_refuses_reading_with_the_estimate(monkeypatch):
    # memory_limit=None reads under the library's budget rule: the refusal
    # is a JobTooLarge carrying the reading's estimate (11 times the text)
    # and the budget's source.
    from tolvanex._bindings.structure import read_atoms
    from tolvanex.errors import JobTooLarge

    monkeypatch.setenv("TOLVANEX_MEMORY_LIMIT", "1K")
    with pytest.raises(JobTooLarge) as caught:
        read_atoms(DATA / "1ubq.pdb", memory_limit=None)
    assert caught.value.need == 11 * (DATA / "1ubq.pdb").stat().st_size
    assert caught.value.budget == (1024, "TOLVANEX_MEMORY_LIMIT")
    assert len(read_atoms(DATA / "1ubq.pdb").ca) == 76  # the default reads without a limit


def assembly_cif(path, chains=72, residues=3, atoms=("N", "CA", "C"), names=None):
    """A small mmCIF assembly written here: `chains` chains (AA .. AZ,
    A0 .. A9, BA .. B9 by default: two-letter ids), `residues` alanines
    each, the C-alpha atoms on a jittered 3.8 A grid; B-factors 10 .. 26."""
    import string

    letters = string.ascii_uppercase + string.digits
    ids = names or [a + b for a in string.ascii_uppercase for b in letters][:chains]
    rng = np.random.default_rng(7)
    side = int(np.ceil((len(ids) * residues) ** (1 / 3)))
    offsets = {"N": (-1.2, 0.6, 0.0), "C": (1.2, 0.6, 0.0)}
    rows, serial, k = [], 0, 0
    for chain in ids:
        for number in range(1, residues + 1):
            ca = np.array([k % side, k // side % side, k // side // side]) * 3.8 \
                + rng.normal(scale=0.05, size=3)
            k += 1
            for j, name in enumerate(atoms):
                serial += 1
                x, y, z = ca + np.array(offsets.get(name, (0.1 * j, -0.1 * j, 0.05 * j)))
                rows.append(f"ATOM {serial} {name[0]} {name} . ALA {chain} 1 {number} ? "
                            f"{x:.3f} {y:.3f} {z:.3f} 1.00 {10 + k % 17:.2f} {number} ALA "
                            f"{chain} {name} 1")
    tags = ("group_PDB id type_symbol label_atom_id label_alt_id label_comp_id "
            "label_asym_id label_entity_id label_seq_id pdbx_PDB_ins_code Cartn_x Cartn_y "
            "Cartn_z occupancy B_iso_or_equiv auth_seq_id auth_comp_id auth_asym_id "
            "auth_atom_id pdbx_PDB_model_num").split()
    path.write_text("\n".join(["data_assembly", "loop_"] + [f"_atom_site.{t}" for t in tags]
                              + rows) + "\n")
    return path


def gemmi_atoms(path):
    """(chain, residue number, residue name, atom, position, B) of every
    atom of the first model, as gemmi reads the file."""
    gemmi = pytest.importorskip("gemmi")
    model = gemmi.read_structure(str(path))[0]
    return [(c.name, r.seqid.num, r.name, a.name, a.pos.tolist(), a.b_iso)
            for c in model for r in c for a in r]


def test_a_copy_as_mmcif_holds_every_chain_and_atom(tmp_path):
    # 72 two-letter chains: the PDB copy is refused (it wrote chains A and
    # B), the mmCIF one read back by gemmi and by the package alike.
    source = assembly_cif(tmp_path / "assembly.cif")
    s = tolvanex.Structure(source)
    values = np.arange(len(s.coords)) / 7.0
    with pytest.raises(ValueError, match=r"cannot hold this structure \(chain ids of several "
                       r"characters: AA, AB, AC, \.\.\. of 72 chains\); name a \.cif file"):
        s.write_bfactors(values, tmp_path / "copy.pdb")
    assert not (tmp_path / "copy.pdb").exists()
    s.write_bfactors(values, tmp_path / "copy.cif")
    want = gemmi_atoms(source)
    got = gemmi_atoms(tmp_path / "copy.cif")
    assert len(got) == len(want) == 648 and len({a[0] for a in got}) == 72
    assert [a[:5] for a in got] == [a[:5] for a in want]
    assert np.allclose([a[5] for a in got], np.repeat(values, 3), rtol=1e-6)  # float32 there
    back = tolvanex.Structure(tmp_path / "copy.cif")
    assert (back.chains, back.numbers, back.names) == (s.chains, s.numbers, s.names)
    assert np.array_equal(back.coords, s.coords) and np.array_equal(back.bfactors, values)
    # A PDB input asked for mmCIF gets it too, not PDB text in a .cif file.
    ubq = tolvanex.Structure(DATA / "1ubq.pdb")
    ubq.write_bfactors(np.arange(76.0), tmp_path / "ubq.mmcif")
    assert tolvanex.Structure(tmp_path / "ubq.mmcif").format == "mmcif"
    atoms = gemmi_atoms(tmp_path / "ubq.mmcif")
    assert atoms[1][3:5] == ("CA", [26.266, 25.413, 2.842])


def het_atoms(path):
    """Every atom of every model as gemmi reads it, with its record type,
    location and element; the B-factor to the PDB column's two decimals."""
    gemmi = pytest.importorskip("gemmi")
    return [(m.name, c.name, r.seqid.num, r.seqid.icode, r.name, r.het_flag, a.name, a.altloc,
             a.element.name, a.pos.tolist(), round(a.occ, 2), round(a.b_iso, 2))
            for m in gemmi.read_structure(str(path)) for c in m for r in c for a in r]


@pytest.mark.parametrize("name, hetero", [("1iep.pdb", True), ("1ubq.pdb", False)])
def test_a_pdb_input_copied_as_mmcif_holds_what_its_pdb_copy_holds(tmp_path, name, hetero):
    # The mmCIF copy once held the residues read alone: the ligand, ions and
    # waters of the PDB copy (1iep: 4,710 atom sites) were left out (4,458).
    s = tolvanex.Structure(DATA / name, hetero=hetero)
    values = np.round(np.arange(len(s.coords)) * 0.37 + 1, 2)
    s.write_bfactors(values, tmp_path / "copy.pdb")
    s.write_bfactors(values, tmp_path / "copy.cif")
    pdb, cif = het_atoms(tmp_path / "copy.pdb"), het_atoms(tmp_path / "copy.cif")
    assert cif == pdb and len(cif) == sum(line.startswith(("ATOM  ", "HETATM")) for line in
                                          (DATA / name).read_text().splitlines())
    assert any(a[5] == "H" and a[4] == "HOH" for a in cif)


def test_more_atoms_or_residue_numbers_than_pdb_columns_hold(tmp_path):
    # 100,000 atoms (ten per residue, one-letter chains): a PDB copy would
    # number the last atom 0; residue numbers past 9999 would wrap too.
    gemmi = pytest.importorskip("gemmi")
    names = ("N", "CA", "C", "O", "CB", "CG", "CD", "CE", "NZ", "OXT")
    big = tolvanex.Structure(assembly_cif(tmp_path / "big.cif", residues=1000, atoms=names,
                                          names=list("ABCDEFGHIJ")))
    with pytest.raises(ValueError, match=r"\(100,000 atoms, at most 99,999\); name a \.cif"):
        big.write_bfactors(np.zeros(10000), tmp_path / "big.pdb")
    big.write_bfactors(np.zeros(10000), tmp_path / "copy.cif")
    ids = gemmi.cif.read(str(tmp_path / "copy.cif")).sole_block().find_values("_atom_site.id")
    assert list(ids) == [str(k) for k in range(1, 100001)]
    long = tolvanex.Structure(assembly_cif(tmp_path / "long.cif", residues=10002,
                                           names=["A"]))
    assert long.pdb_limits() == ["residue numbers 10000 to 10002, outside -999 to 9999"]
    # A coordinate past the %8.3f columns ran into its neighbour.
    far = tmp_path / "far.cif"
    lines = assembly_cif(far, residues=2, names=["A"]).read_text().splitlines()
    row = lines[-2].split()
    row[10] = "12345.678"  # the last C-alpha's x
    far.write_text("\n".join(lines[:-2] + [" ".join(row), lines[-1]]) + "\n")
    (reason,) = tolvanex.Structure(far).pdb_limits()
    assert re.fullmatch(r"coordinates from -[0-9.]+ to 12345\.7 A, outside -999\.999 to "
                        r"9999\.999", reason)
    assert tolvanex.Structure(DATA / "1ubq.pdb").pdb_limits() == []


@pytest.mark.parametrize("cut", ["short", "blank"])
def test_a_record_without_a_bfactor_has_none(tmp_path, cut):
    # A line that ends before columns 61-66 (or is blank there) was read as
    # B = 0.0 and entered the fit as the stiffest atom of the chain.
    lines = chain_lines(6)
    lines[2] = lines[2][:56] + "\n" if cut == "short" else lines[2][:60] + "      \n"
    path = tmp_path / "cut.pdb"
    path.write_text("".join(lines))
    s = tolvanex.Structure(path)
    assert s.bfactors_missing == 1
    assert np.isnan(s.bfactors[2]) and (np.delete(s.bfactors, 2) == 20.0).all()
    cif = tmp_path / "unknown.cif"
    text = assembly_cif(cif, chains=1, residues=4).read_text().splitlines()
    row = text[-1].split()
    row[14] = "?"  # B_iso_or_equiv of the last atom, a C
    text[-1] = " ".join(row)
    cif.write_text("\n".join(text) + "\n")
    m = tolvanex.Structure(cif)
    assert m.bfactors_missing == 1 and np.isfinite(m.bfactors).all()


def copies_table():
    rows = [line.split("\t") for line in
            (REPO / "r/tests/testthat/mmcif-copies.tsv").read_text().splitlines()
            if line and not line.startswith("#")]
    return [dict(zip(rows[0], row)) for row in rows[1:]]


@pytest.mark.parametrize("case", copies_table(), ids=lambda case: case["input"])
def test_mmcif_copies_have_the_bytes_r_writes(tmp_path, case):
    # The same sums as R's test-structure-files.R: the hosts' copies of one
    # structure, of every record of a PDB file and of the kept atoms of an
    # mmCIF one, are byte for byte the same.
    import hashlib

    hetero = case["hetero"] == "TRUE"
    s = tolvanex.Structure(REPO / "r/tests/testthat" / case["input"], hetero=hetero)
    k = np.arange(1, len(s.coords) + 1)
    values = (k % 7) * 1.25 + k / 3
    s.write_bfactors(values, tmp_path / "copy.cif")
    assert hashlib.md5((tmp_path / "copy.cif").read_bytes()).hexdigest() == case["copy"]
    tolvanex.Structure(tmp_path / "copy.cif", hetero=hetero).write_bfactors(
        values, tmp_path / "again.cif")
    assert hashlib.md5((tmp_path / "again.cif").read_bytes()).hexdigest() == case["again"]
