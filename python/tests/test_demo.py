"""The demo end to end: the shipped data, a structure with an alignment of
its own family, and the one-line failures on bad input files."""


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


ALL_ROUTINES = ("computeORMI", "computeSUMI", "computeESMI", "computeDEMI", "contactDist",
                "buildHess", "invHess")
SCORES = [f"{m}{apc}" for m in ("ORMI", "SUMI", "ESMI", "DEMI") for apc in ("", "+APC")]


def read_table(path):
    """precision.tsv as a list of dicts, one per line after the header."""
    head, *lines = path.read_text().splitlines()
    return [dict(zip(head.split("\t"), line.split("\t"))) for line in lines]


@needs(*ALL_ROUTINES)
def test_shipped_data_runs_the_family_check_on_the_kinase(tmp_path, capsys):
    assert demo.main(["--out", str(tmp_path)]) == 0
    out = capsys.readouterr().out
    assert "548 C-alpha atoms, chains A (274), B (274)" in out
    r = float(out.split("B-factor) = ")[1].split()[0])
    assert r == pytest.approx(0.431, abs=0.002)  # the known value for 1IEP, both chains, 15 A
    assert "(2 chains, 548 C-alpha atoms)" in out.split("B-factor) = ")[1].splitlines()[0]
    assert "family check skipped" not in out
    assert "matches chain A (92% identity over 100% of it); 242 columns mapped" in out
    assert all(any(line.startswith(f"{s} ") for line in out.splitlines()) for s in SCORES)
    rows = read_table(tmp_path / "precision.tsv")
    assert [(row["score"], row["contact_atoms"]) for row in rows] == \
        [(s, atoms) for s in SCORES for atoms in ("CB", "CA")]
    assert {row["sequences"] for row in rows} == {"all 445 sequences"}
    assert {(row["pairs"], row["mapped_columns"]) for row in rows} == {("27992", "242")}
    cb = {row["score"]: row for row in rows if row["contact_atoms"] == "CB"}
    assert float(cb["ORMI"]["background"]) == pytest.approx(428 / 27992, abs=5e-5)
    # The coupling signal: ORMI after the correction ranks 5 of 24, 10 of 48,
    # 21 of 121 and 34 of 242 pairs in contact, where 1.5% of all pairs are.
    known = [5 / 24, 10 / 48, 21 / 121, 34 / 242]
    got = [float(cb["ORMI+APC"][f"top_{d}_{k}"]) for d, k in
           zip(("L/10", "L/5", "L/2", "L"), (24, 48, 121, 242))]
    assert got == pytest.approx(known, abs=5e-5)
    assert "best at L/2 (C-beta contacts): ORMI+APC (all 445 sequences), 21 of 121" in out
    for png in ("coupling_heatmap.png", "fluctuations.png", "contact_map.png"):
        assert (tmp_path / png).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


@needs(*ALL_ROUTINES)
def test_a_structure_of_another_family_skips_the_check(tmp_path, capsys):
    assert demo.main(["--structure", str(DATA / "1hpv.pdb"), "--out", str(tmp_path)]) == 0
    out = capsys.readouterr().out
    assert "198 C-alpha atoms" in out and "(2 chains, 198 C-alpha atoms)" in out
    r = float(out.split("B-factor) = ")[1].split()[0])
    assert r == pytest.approx(0.582, abs=0.002)  # the known value for 1HPV at 15 A
    assert "family check skipped: 1hpv.pdb is not of the alignment's family" in out
    assert sorted(p.name for p in tmp_path.iterdir()) == ["coupling_heatmap.png",
                                                          "fluctuations.png"]


@needs(*ALL_ROUTINES)
def test_family_check_with_a_matching_alignment(tmp_path, capsys):
    rng = np.random.default_rng(7)
    lines = []
    for k in range(40):
        seq = np.array(list(UBIQUITIN))
        change = rng.random(seq.size) < 0.15
        seq[change] = rng.choice(list(demo.AMINO_ACIDS + "-"), size=change.sum())
        lines += [f">variant{k}", "".join(seq)]
    lines += [">copy", lines[1]]  # identical to the first: the identity filter drops it,
    # and one variant that is within 90% of an earlier one
    alignment = tmp_path / "ubiquitin.fasta"
    alignment.write_text("\n".join(lines) + "\n")
    assert demo.main(["--alignment", str(alignment), "--structure", str(DATA / "1ubq.pdb"),
                      "--out", str(tmp_path), "--apc", "--max-identity", "0.9"]) == 0
    out = capsys.readouterr().out
    assert "average-product-corrected" in out
    assert "family check: alignment sequence variant" in out and "matches chain A" in out
    assert "39 of 41 sequences kept (--max-identity 0.9)" in out
    rows = read_table(tmp_path / "precision.tsv")
    assert [row["sequences"] for row in rows] == \
        ["all 41 sequences"] * 16 + ["39 sequences <= 90% identical"] * 16
    assert {row["mapped_columns"] for row in rows} == {"75"}  # the best match has one gap
    assert all(0.0 <= float(row[key]) <= 1.0 for row in rows for key in row if
               key.startswith("top_"))
    assert (tmp_path / "contact_map.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_precision_counts_contacts_among_the_top_ranked_pairs():
    # Seven residues: numbers 10..13 then 30..32 (an unmodelled stretch
    # between), mapped from alignment columns 0, 1, 2, 4, 5, 6, 7 (column 3 is
    # an insertion). Every residue is far from every other except two pairs.
    numbers = [10, 11, 12, 13, 30, 31, 32]
    xyz = np.array([[40.0 * k, 0.0, 0.0] for k in range(7)])
    xyz[4] = xyz[0] + [0.0, 7.9, 0.0]  # residues 10 and 30: in contact
    xyz[6] = xyz[1] + [0.0, 0.0, 8.1]  # residues 11 and 32: just out of contact
    xyz[5] = xyz[2] + [4.0, 4.0, 4.0]  # residues 12 and 31: in contact (6.9 A)
    columns = {0: 0, 1: 1, 2: 2, 4: 3, 5: 4, 6: 5, 7: 6}
    i, j = demo.mapped_pairs(columns, numbers, 6)
    # Pairs 6+ apart by residue number: every pair across the unmodelled
    # stretch (4 x 3 = 12), none within 10..13 or within 30..32.
    assert sorted(zip(i.tolist(), j.tolist())) == [(a, b) for a in (0, 1, 2, 4)
                                                   for b in (5, 6, 7)]
    contact = demo.pairs_in_contact(xyz, columns, i, j, 8.0)
    close = {(a, b) for a, b, c in zip(i.tolist(), j.tolist(), contact) if c}
    assert close == {(0, 5), (2, 6)}
    scores = np.zeros((8, 8))
    ranking = {(0, 5): 9.0, (1, 7): 8.0, (2, 6): 7.0, (4, 5): 7.0, (0, 7): np.nan}
    for (a, b), value in ranking.items():
        scores[a, b] = scores[b, a] = value
    values = scores[i, j]
    # Ranked: (0,5) hit, (1,7) miss, then the tie (2,6) hit before (4,5) miss
    # (pair order), then seven zeros, all misses; the NaN pair is never ranked.
    assert demo.precision_at(values, contact, [1, 2, 3, 4, 11, 20]).tolist() == \
        [1.0, 0.5, 2 / 3, 0.5, 2 / 11, 2 / 11]
    assert np.isnan(demo.precision_at(np.full(3, np.nan), np.ones(3, bool), [1])[0])
    assert demo.depth_counts(242) == [24, 48, 121, 242] and demo.depth_counts(7) == [1, 1, 3, 7]


def test_identity_filter_keeps_one_of_each_group_of_close_sequences():
    base = "ACDEFGHIKL"
    sequences = [base,
                 "ACDEFGHIKM",            # 90% identical to the first
                 "MNPQRSTVWY",            # unrelated
                 "MNPQR-----",            # identical to the third where both have residues
                 "----------",            # no residues: identical to none
                 "ACDEFWWWWW"]            # 50% identical to the first
    codes = demo.encode(sequences)
    for threshold, kept in [(0.95, [1, 1, 1, 0, 1, 1]), (0.85, [1, 0, 1, 0, 1, 1]),
                            (0.4, [1, 0, 1, 0, 1, 0]), (1.0, [1, 1, 1, 1, 1, 1])]:
        assert demo.identity_filter(codes, threshold).astype(int).tolist() == kept, threshold
    # Against a direct count, on the shipped alignment.
    rng = np.random.default_rng(5)
    codes = demo.encode(demo.read_alignment(DATA / "Pkinase_uniprot20k_hits.fasta")[1])
    sample = codes[rng.choice(len(codes), 60, replace=False)]
    kept = demo.identity_filter(sample, 0.6)
    chosen = []
    for row in sample:
        residue = row < 20
        close = False
        for other in chosen:
            both = residue & (other < 20)
            close |= both.any() and (row[both] == other[both]).mean() > 0.6
        if not close:
            chosen.append(row)
    assert kept.sum() == len(chosen) and (sample[kept] == np.array(chosen)).all()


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


@pytest.mark.parametrize("option, value, message", [
    ("--max-identity", "1.5", "--max-identity 1.5: a fraction in \\[0, 1\\]"),
    ("--max-identity", "-0.1", "a fraction in"),
    ("--chain-separation", "0", "--chain-separation 0: at least 1"),
])
def test_bad_options_fail_before_any_work(tmp_path, capsys, option, value, message):
    assert demo.main([option, value, "--out", str(tmp_path / "out")]) == 2
    captured = capsys.readouterr()
    assert captured.out == "" and not (tmp_path / "out").exists()
    assert __import__("re").search(message, captured.err.strip())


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
        assert np.allclose(other.beta, reference.beta)
        assert other.beta_origin == reference.beta_origin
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


def test_c_beta_positions(tmp_path):
    lines = (DATA / "1ubq.pdb").read_text().splitlines(keepends=True)
    reference = demo.Structure(DATA / "1ubq.pdb")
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
    structure = demo.Structure(path)
    assert structure.beta_origin[2] == "ideal" and structure.beta_origin[4] == "CA, no CB"
    assert 0.0 < np.linalg.norm(structure.beta[2] - reference.beta[2]) < 0.4
    assert np.array_equal(structure.beta[4], structure.coords[4])
    others = [k for k in range(76) if k not in (2, 4)]
    assert np.array_equal(structure.beta[others], reference.beta[others])
