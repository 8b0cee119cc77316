"""The demo end to end: the shipped data, a structure with an alignment of
its own family, and the one-line failures on bad input files."""


import pytest

import tolvanex
from tolvanex.cli import demo
from conftest import REPO, needs, ubiquitin_variants
from test_cli_mi import KINASE_ORMI_TABLE

DATA = REPO / "data"


ALL_ROUTINES = ("computeORMI", "computeSUMI", "computeESMI", "computeDEMI", "contactDist",
                "buildHess", "invHess")
SCORES = [f"{m}{apc}" for m in ("ORMI", "SUMI", "ESMI", "DEMI", "DI", "OMES", "SCA", "PLM")
          for apc in ("", "+APC")]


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
    # The direct couplings: ProDy's DI, OMES and SCA rank as these rows.
    for score, known in (("DI", [12, 20, 33, 46]), ("OMES", [4, 7, 14, 21]),
                         ("SCA", [10, 12, 18, 25])):
        got = [float(cb[score][f"top_{d}_{k}"]) for d, k in
               zip(("L/10", "L/5", "L/2", "L"), (24, 48, 121, 242))]
        assert got == pytest.approx([h / k for h, k in zip(known, (24, 48, 121, 242))],
                                    abs=5e-5), score
    assert "best at L/2 (C-beta contacts): PLM+APC (all 445 sequences), 41 of 121" in out
    # tolvanex mi --method ormi --structure prints these very lines.
    lines = out.splitlines()
    assert all(line in lines for line in KINASE_ORMI_TABLE.splitlines())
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
    lines = ubiquitin_variants()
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
        ["all 41 sequences"] * 32 + ["39 sequences <= 90% identical"] * 32
    assert {row["mapped_columns"] for row in rows} == {"75"}  # the best match has one gap
    assert all(0.0 <= float(row[key]) <= 1.0 for row in rows for key in row if
               key.startswith("top_"))
    assert (tmp_path / "contact_map.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


@pytest.mark.parametrize("content, option, message", [
    (None, "--alignment", "alignment file not found"),
    (">a\nACDE\n>b\nAC\n", "--alignment", "malformed fasta alignment"),
    ("hello\n", "--alignment", "neither FASTA"),
    ("# STOCKHOLM 1.0\nbroken\n", "--alignment", "malformed stockholm alignment|at least 2 sequences"),
    (None, "--structure", "structure file not found"),
    ("not a structure\n", "--structure", "no model in the structure|C-alpha atoms found"),
    ("ATOM      1  CA  GLY A   1       0.000   0.000   0.000  1.00 10.00           C\n",
     "--structure", "1 C-alpha atoms found; the ANM needs at least 3"),
    ("".join(f"ATOM  {k:>5}  CA  GLY A{k:>4}    {3.0 * m:8.3f}{2.0 * (m % 3):8.3f}"
             f"{1.5 * (m % 2):8.3f}  1.00 10.00           C\n"
             for k, m in zip(range(1, 9), [1, 2, 3, 4, 5, 6, 7, 1])),
     "--structure", "GLY 1 \\(chain A\\) and GLY 8 \\(chain A\\) are at the same position"),
])
def test_bad_input_is_one_line_and_non_zero(tmp_path, capsys, content, option, message):
    path = tmp_path / "input.txt"
    if content is not None:
        path.write_text(content)
    assert demo.main([option, str(path), "--out", str(tmp_path)]) == 2
    err = capsys.readouterr().err.strip()
    assert len(err.splitlines()) == 1 and err.startswith("tolvanex demo: error:")
    assert __import__("re").search(message, err)


@pytest.mark.parametrize("option, value, message", [
    ("--max-identity", "1.5", "--max-identity 1.5: a fraction in \\[0, 1\\]"),
    ("--max-identity", "-0.1", "a fraction in"),
    ("--chain-separation", "0", "--chain-separation 0: at least 1"),
    ("--min-separation", "-4", "--min-separation -4: at least 1"),  # once ranked (i, i) pairs
    ("--top", "-3", "--top -3: at least 0"),  # once listed all pairs but the last 3
    ("--cutoff", "-1", "--cutoff -1: a positive finite distance"),  # once after the scoring
    ("--contact", "0", "--contact 0: a positive finite distance"),
    ("--jobs", "0", "--jobs 0: a positive thread count"),
])
def test_bad_options_fail_before_any_work(tmp_path, capsys, option, value, message):
    assert demo.main([option, value, "--out", str(tmp_path / "out")]) == 2
    captured = capsys.readouterr()
    assert captured.out == "" and not (tmp_path / "out").exists()
    assert __import__("re").search(message, captured.err.strip())




@needs(*ALL_ROUTINES)
def test_the_demo_writes_all_its_files_or_none(tmp_path, capsys, monkeypatch):
    import errno

    def fills_the_disk(*args, **kwargs):
        raise OSError(errno.ENOSPC, "No space left on device")
    monkeypatch.setattr(tolvanex, "plot_fluctuations", fills_the_disk)
    out = tmp_path / "out"
    assert demo.main(["--structure", str(DATA / "1hpv.pdb"), "--out", str(out)]) == 2
    err = capsys.readouterr().err
    assert f"cannot write {out / 'fluctuations.png'}: No space left on device" in err
    assert not out.exists()  # the heat map, written before, is gone, and the folder made for it
