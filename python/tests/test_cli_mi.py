"""tolvanex mi: every input form giving the scores of the Python interface,
the matrix written exactly, several alignments in one schedule."""

import gzip
import pathlib

import numpy as np
import pytest

import tolvanex
from tolvanex.cli import mi as cli_mi
from conftest import REPO, needs, run_cli, same_bits, table_rows

DATA = REPO / "data"
KINASE = DATA / "Pkinase_uniprot20k_hits.fasta"
COUPLING = needs("computeORMI", "computeSUMI", "computeESMI", "computeDEMI")
NETWORK = needs("contactDist", "buildHess", "invHess")
run = run_cli


def api_scores(path, method="sumi"):
    """The score matrix through the Python interface."""
    _, sequences = tolvanex.read_alignment(path)
    codes = tolvanex.encode(sequences)
    return tolvanex.mutual_information(codes, tolvanex.Q, method=method,
                                       excluded=0 if method == "ormi" else tolvanex.EXCLUDED)


def apc_by_hand(scores):
    """The average-product correction in the order the package states, as
    plain loops: column sums over the rows in ascending order (diagonal as
    0), their total in ascending order, then S - mean_i mean_j / mean, NaN
    on the diagonal."""
    n = scores.shape[0]
    sums = []
    for j in range(n):
        total = 0.0
        for k in range(n):
            total += 0.0 if k == j else float(scores[k, j])
        sums.append(total)
    overall = 0.0
    for value in sums:
        overall += value
    mean_col = [value / (n - 1) for value in sums]
    mean = overall / (n * (n - 1))
    out = np.empty_like(scores)
    for i in range(n):
        for j in range(n):
            out[i, j] = np.nan if i == j else scores[i, j] - mean_col[i] * mean_col[j] / mean
    return out


def best_pairs_by_hand(scores, count, separation):
    """The best `count` pairs i < j at least `separation` apart, a plain sort."""
    pairs = [(-scores[i, j], i, j) for i in range(scores.shape[0])
             for j in range(i + separation, scores.shape[0]) if np.isfinite(scores[i, j])]
    return [(i, j) for _, i, j in sorted(pairs)[:count]]


# ---------------------------------------------------------------- mi

@COUPLING
@pytest.mark.parametrize("method", ["ormi", "sumi", "esmi", "demi"])
def test_mi_lists_the_best_pairs_of_the_api(method):
    code, out, err = run(["mi", KINASE, "--method", method, "--top", 10, "--jobs", 2])
    assert code == 0 and "445 sequences x 259 columns" in err
    rows = table_rows(out)
    scores = api_scores(KINASE, method)
    expected = best_pairs_by_hand(scores, 10, 5)
    assert [r[0] for r in rows] == list(range(1, 11))
    assert [(i, j) for _, i, j, _ in rows] == [(i + 1, j + 1) for i, j in expected]
    assert [s for *_, s in rows] == pytest.approx([scores[i, j] for i, j in expected], abs=5e-5)
    assert all(j - i >= 5 for _, i, j, _ in rows)


def a2m_from(names, sequences, rng):
    """The rows with insert states added (lower-case residues and '.'
    padding in a few rows), as A2M: its match columns are the originals."""
    lines = []
    for name, row in zip(names, sequences):
        cut = int(rng.integers(1, len(row)))
        insert = "".join(rng.choice(list("acdegk"), size=int(rng.integers(0, 4))))
        lines += [f">{name}", row[:cut] + insert + "." * int(rng.integers(0, 3)) + row[cut:]]
    return "\n".join(lines) + "\n"


@COUPLING
def test_every_input_form_gives_the_same_matrix(tmp_path, rng):
    """FASTA, gzipped, A2M (inserts dropped), standard input and Stockholm
    read back as the same alignment: the -o matrices agree bit for bit."""
    names, sequences = tolvanex.read_alignment(KINASE)
    reference = api_scores(KINASE)
    raw = KINASE.read_bytes()
    (tmp_path / "k.fasta.gz").write_bytes(gzip.compress(raw))
    (tmp_path / "k.a2m").write_text(a2m_from(names, sequences, rng))
    (tmp_path / "k.sto").write_text(
        "# STOCKHOLM 1.0\n" + "".join(f"{n} {s}\n" for n, s in zip(names, sequences)) + "//\n")
    forms = [([tmp_path / "k.fasta.gz"], None), ([tmp_path / "k.a2m"], None),
             (["-"], raw), (["-"], gzip.compress(raw)), ([tmp_path / "k.sto"], None)]
    for k, (source, stdin) in enumerate(forms):
        out = tmp_path / f"m{k}.npy"
        code, _, err = run(["mi", *source, "--top", 0, "-o", out], stdin=stdin)
        assert code == 0, err
        assert same_bits(np.load(out), reference), source


@COUPLING
@pytest.mark.parametrize("suffix", [".npy", ".tsv", ".csv"])
@pytest.mark.parametrize("scale", ["", "--apc", "--log"])
def test_mi_writes_the_whole_matrix_exactly(tmp_path, suffix, scale):
    alignment = DATA / "fn3_seed.sto"
    out = tmp_path / f"scores{suffix}"
    code, printed, err = run(["mi", alignment, "-o", out, "--top", 3] + ([scale] if scale else []))
    assert code == 0 and f"to {out}" in err
    if suffix == ".npy":
        written = np.load(out)
    else:
        written = np.loadtxt(out, delimiter="\t" if suffix == ".tsv" else ",")
    _, sequences = tolvanex.read_alignment(alignment)
    expected = tolvanex.mutual_information(tolvanex.encode(sequences), 21, excluded=1,
                                           method="sumi", log=scale == "--log")
    if scale == "--apc":
        expected = apc_by_hand(expected)
    assert written.shape == (117, 117) and same_bits(written, expected)
    # The table ranks the matrix that was written.
    assert [(i - 1, j - 1) for _, i, j, _ in table_rows(printed)] == best_pairs_by_hand(expected, 3, 5)


@COUPLING
def test_mi_top_larger_than_the_pairs_lists_them_all():
    text = ">a\nACDEFGH\n>b\nACDKFGH\n>c\nWCDEFGY\n".encode()
    code, out, err = run(["mi", "-", "--top", 100, "--separation", 5, "--method", "ormi"],
                         stdin=text)
    assert code == 0
    assert sorted((i, j) for _, i, j, _ in table_rows(out)) == [(1, 6), (1, 7), (2, 7)]
    assert "3 pairs of columns at least 5 apart" in err


@COUPLING
def test_mi_of_several_alignments_writes_each_and_reports_the_failed_one(tmp_path):
    sto = DATA / "fn3_seed.sto"
    twin = tmp_path / "twin"
    twin.mkdir()
    (twin / "fn3_seed.sto.gz").write_bytes(gzip.compress(sto.read_bytes()))
    missing = tmp_path / "missing.fasta"
    code, out, err = run(["mi", KINASE, sto, missing, twin / "fn3_seed.sto.gz",
                          "--jobs", "3", "--top", "2", "-o", tmp_path / "scores"])
    assert code == 2
    assert [line for line in err.splitlines() if "error" in line] == [
        f"tolvanex mi: error: alignment file not found: {missing}"]
    assert out.count("== ") == 3 and out.count("rank") == 3
    written = sorted(p.name for p in (tmp_path / "scores").iterdir())
    assert written == ["Pkinase_uniprot20k_hits.npy", "fn3_seed-2.npy", "fn3_seed.npy"]
    assert same_bits(np.load(tmp_path / "scores" / "Pkinase_uniprot20k_hits.npy"),
                     api_scores(KINASE))
    for name in ("fn3_seed.npy", "fn3_seed-2.npy"):
        assert same_bits(np.load(tmp_path / "scores" / name), api_scores(sto))


def test_output_names_stay_inside_the_directory():
    paths = [pathlib.Path(p) for p in ("../../etc/a.fasta", "a.sto.gz", "-", ".hidden", "b")]
    assert cli_mi.output_names(paths) == ["a.npy", "a-2.npy", "stdin.npy", "alignment.npy",
                                       "b.npy"]


def test_mi_with_an_unreachable_scheduler_is_one_line():
    dask = pytest.importorskip("dask")
    with dask.config.set({"distributed.comm.timeouts.connect": "1s"}):
        code, out, err = run(["mi", DATA / "fn3_seed.sto", "--scheduler", "tcp://127.0.0.1:9"])
    assert code == 1 and out == "" and len(err.splitlines()) == 1
    assert err.startswith("tolvanex mi: error: cannot reach the Dask scheduler at "
                          "tcp://127.0.0.1:9"), err




# ---------------------------------------------------------------- filters, scores, numbering

STRUCTURE = DATA / "1iep.pdb"
STO = DATA / "fn3_seed.sto"


def fn3_codes():
    return tolvanex.io.load_alignment(STO).encode().codes


@COUPLING
def test_filters_score_the_kept_part_at_its_original_columns(tmp_path):
    out = tmp_path / "m.npy"
    code, _, err = run(["mi", STO, "--max-gaps", 0.4, "--max-identity", 0.8,
                        "--min-occupancy", 0.7, "--top", 3, "-o", out])
    assert code == 0, err
    codes = fn3_codes()
    rows = np.flatnonzero((codes >= 20).mean(1) <= 0.4)
    rows = rows[tolvanex.identity_filter(codes[rows], 0.8)]
    columns = np.flatnonzero((codes[rows] < 20).mean(0) >= 0.7)
    kept = np.asfortranarray(codes[np.ix_(rows, columns)])
    expected = np.full((117, 117), np.nan)
    expected[np.ix_(columns, columns)] = tolvanex.mutual_information(kept, 21, excluded=1,
                                                                     method="sumi")
    assert same_bits(np.load(out), expected)
    assert f"{len(columns)} of 117 columns hold residues" in err
    assert f"{len(rows)} of " in err and "sequences kept" in err
    code, _, err = run(["mi", STO, "--max-gaps", 0.4, "--meff", 0.62, "--top", 0])
    meff = tolvanex.analysis.effective_count(
        np.asfortranarray(codes[(codes >= 20).mean(1) <= 0.4]), 0.62)
    assert code == 0 and f"effective number of sequences (identity above 62% as one, gaps " \
        f"matching gaps): Meff = {meff:.2f} of " in err
    assert "warning" not in err


def test_meff_is_one_number_and_a_redundant_alignment_is_warned(tmp_path):
    # Two copies ending in gaps and the full sequence: by the weights' rule
    # (all 10 columns, a gap facing a gap a match) the copies are one and the
    # full one is 7/10 identical to them: Meff 2. Counted over the columns
    # with residues on both sides, all three were one (Meff 1).
    path = tmp_path / "three.fasta"
    path.write_text(">a\nACDEFGH---\n>b\nACDEFGH---\n>c\nACDEFGHIKL\n")
    code, _, err = run(["mi", path, "--method", "di", "--meff", 0.8, "--top", 1])
    assert code == 0, err
    assert [line for line in err.splitlines() if "Meff" in line] == [
        "effective number of sequences (identity above 80% as one, gaps matching gaps): "
        "Meff = 2.00 of 3"]
    code, _, err = run(["mi", path, "--method", "di", "--meff", 0.6, "--top", 1])
    assert "sequence weights: effective number of sequences (identity above 80% as one, " \
        "gaps matching gaps): Meff = 2.00 of 3" in err and "Meff = 1.00 of 3" in err
    # 30 copies of one sequence: warned without asking, MI as DI.
    same = tmp_path / "same.fasta"
    same.write_text("".join(f">s{k}\nACDEFGHIKLMNPQRSTVWY\n" for k in range(30)))
    for method in ("sumi", "di"):
        code, _, err = run(["mi", same, "--method", method, "--top", 1])
        assert code == 0 and f"{same}: warning: the effective number of sequences is 1.00 " \
            "(of 30), below 5" in err, (method, err)


def test_progress_bars_show_whole_counts_at_any_size_and_a_spinner_that_turns():
    import io
    out = io.StringIO()
    bar = cli_mi._StageBar(True, file=out, delay=0)
    for done in (0.0, 400.0, 800.0):
        bar("pair frequencies", done, 800.0)
    for seconds in (0.0, 0.25, 0.5):
        bar("inverting the correlations (16000 x 16000)", seconds, 0.0)
    bar("inverting the correlations (16000 x 16000)", 1.0, 1.0)
    for k in (1, 2):
        bar(f"iteration {k}: objective 3.5, gradient norm 0.2", float(k), 500.0)
    bar.close()
    shown = out.getvalue()
    assert "800/800" in shown and "800.0" not in shown
    turns = [t for t in shown.split("\r") if t.startswith("inverting the correlations")]
    assert len({t.split(")")[1] for t in turns}) >= 3  # the spinner moves
    assert "2/500" in shown and "objective 3.5, gradient norm 0.2" in shown
    assert shown.count("iterations:") >= 2 and "iteration 2:" not in shown  # one bar


@pytest.mark.parametrize("delay", [0.0, 0.05])
def test_a_fit_that_converges_early_closes_its_bar_at_the_real_count(delay):
    """The bar stayed at "55% 276/500" with no closing line (with the
    command line's delay, tqdm's close() took the bar for never shown)."""
    import io
    import time

    def run_fit(finished, iterations=276, pause=0.0):
        out = io.StringIO()
        bar = cli_mi._StageBar(True, file=out, delay=delay)
        for k in range(1, iterations + 1):
            bar(f"iteration {k}: objective 3.5, gradient norm 0.2", float(k), 500.0)
            time.sleep(pause)
        bar.close(finished)
        return out.getvalue()

    pause = 2 * delay / 276  # the fit outlasts the delay
    shown = run_fit(True, pause=pause)
    last = shown.rstrip("\n").split("\r")[-1]
    assert shown.endswith("\n") and "276/276" in last and "100%" in last
    assert "converged after 276 iterations" in last
    interrupted = run_fit(False, pause=pause)  # an error or ^C: cleared, not claimed converged
    assert "converged" not in interrupted and not interrupted.endswith("\n")
    if delay:  # a stage quicker than the delay leaves nothing on screen
        assert run_fit(True, iterations=3) == ""


@COUPLING
@pytest.mark.parametrize("options, variant", [
    (["--correction", "asc"], lambda s: tolvanex.analysis.average_sum_correction(s)),
    (["--normalise", "joint"], lambda s: tolvanex.analysis.normalise(s, "joint")),
    (["--normalise", "max", "--apc"],
     lambda s: tolvanex.analysis.average_product_correction(tolvanex.analysis.normalise(s, "max"))),
])
def test_corrections_and_normalisations_through_the_command_line(tmp_path, options, variant):
    out = tmp_path / "m.npy"
    code, printed, err = run(["mi", STO, "--top", 5, "-o", out] + options)
    assert code == 0, err
    expected = variant(api_scores(STO))
    assert same_bits(np.load(out), expected)
    assert [(i - 1, j - 1) for _, i, j, _ in table_rows(printed)] == \
        best_pairs_by_hand(expected, 5, 5)


@COUPLING
def test_reference_numbers_the_columns_by_its_residues(tmp_path):
    alignment = tolvanex.io.load_alignment(STO)
    name = alignment.names[3]  # NAME/start-end
    start = int(name.rsplit("/", 1)[1].split("-")[0])
    pairs = tmp_path / "pairs.tsv"
    code, printed, err = run(["mi", STO, "--reference", name, "--top", 5, "--pairs", pairs])
    assert code == 0 and f"numbered by the residues of {name} (from {start})" in err, err
    row = alignment.sequences[3]
    numbers, n = [], start
    for c in row:
        numbers.append(n if c not in "-.~" else -1)
        n += c not in "-.~"
    head, *lines = pairs.read_text().splitlines()
    assert head.split("\t")[:5] == ["rank", "column_i", "column_j", "residue_i", "residue_j"]
    table = [line.split("\t") for line in lines]
    for cells in table:
        i, j = int(cells[1]) - 1, int(cells[2]) - 1
        assert (int(cells[3]), int(cells[4])) == (numbers[i], numbers[j])
        assert numbers[i] >= 0 and numbers[j] >= 0 and abs(numbers[j] - numbers[i]) >= 5
    scores = api_scores(STO)
    values = [float(cells[5]) for cells in table]
    assert values == sorted(values, reverse=True)
    assert values[0] == scores[int(table[0][1]) - 1, int(table[0][2]) - 1]
    printed_rows = [line.split() for line in printed.splitlines()[1:]]
    assert [r[1:5] for r in printed_rows] == [c[1:5] for c in table[:5]]


# The demo's table for ORMI, as it prints it for the shipped kinase pair.
KINASE_ORMI_TABLE = """\
family check: alignment sequence tr|G3PAA8|G3PAA8_GASAC/180-427 matches chain A (92% identity over 100% of it); 242 columns mapped to residues

precision of the top-ranked pairs (L = 242 mapped columns; ranked among the 27992 mapped pairs 6+ residues apart in the chain):
                C-beta (Gly: C-alpha) <= 8 A          C-alpha <= 8 A       
score       top    L/10    L/5    L/2      L      L/10    L/5    L/2      L
                     24     48    121    242        24     48    121    242
  all 445 sequences:
ORMI              0.167  0.083  0.074  0.070     0.125  0.062  0.058  0.062
ORMI+APC          0.208  0.208  0.174  0.140     0.167  0.208  0.149  0.120
background        0.015  0.015  0.015  0.015     0.012  0.012  0.012  0.012
  background: 428 of 27992 pairs are CB contacts; 336 of 27992 pairs are CA contacts
"""


@COUPLING
@NETWORK
def test_structure_prints_the_demos_precision_table(tmp_path):
    pairs, picture = tmp_path / "pairs.tsv", tmp_path / "map.png"
    code, printed, err = run(["mi", KINASE, "--method", "ormi", "--structure", STRUCTURE,
                              "--top", 3, "--pairs", pairs, "--contact-map", picture])
    assert code == 0, err
    assert printed.startswith(KINASE_ORMI_TABLE), printed
    assert picture.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    structure = tolvanex.Structure(STRUCTURE)
    head, *lines = pairs.read_text().splitlines()
    head = head.split("\t")
    assert head[-2:] == ["cb_distance_A", "ca_distance_A"]
    first = dict(zip(head, lines[0].split("\t")))
    i, j = (int(first["structure_residue_i"]), int(first["structure_residue_j"]))
    if i >= 0 and j >= 0:
        a, b = structure.numbers.index(i), structure.numbers.index(j)
        assert float(first["cb_distance_A"]) == float(np.linalg.norm(structure.beta[a] -
                                                                      structure.beta[b]))


@COUPLING
@NETWORK
def test_structure_outputs_without_a_pair_to_rank_say_so(tmp_path):
    table, picture = tmp_path / "p.tsv", tmp_path / "map.png"
    code, _, err = run(["mi", KINASE, "--structure", STRUCTURE, "--chain-separation", 100000,
                        "--top", 0, "--precision", table, "--contact-map", picture])
    assert code == 0 and not table.exists() and not picture.exists()  # once without a word
    assert f"--precision {table}: not written, no mapped pair to rank" in err
    assert f"--contact-map {picture}: not written" in err


@pytest.mark.parametrize("options, message", [
    (["-o", "/no/such/folder/m.npy"], "cannot write -o /no/such/folder/m.npy"),
    (["--pairs", "{tmp}/d.tsv"], "cannot write --pairs {tmp}/d.tsv: it is a directory"),
    (["--pairs", "{tmp}/p.txt"], "--pairs {tmp}/p.txt: the extension must be one of"),
    (["--contact-map", "{tmp}/m.png"], "--contact-map needs --structure"),
    (["--alphabet", "klingon"], "--alphabet klingon: alphabet 'klingon': one of"),
    # The shipped table holds three alphabets: one must be named.
    (["--alphabet", str(DATA / "alphabets.tsv")], "holds 3 alphabets (protein, dna, rna): "
                                                  "name one as "),
    (["--alphabet", f"{DATA / 'alphabets.tsv'}:xna"], "alphabet xna: not in "),
    (["--structure", "{tmp}/none.pdb", "--pairs", "/no/such/p.tsv"], "cannot write --pairs"),
])
def test_options_and_outputs_fail_before_any_work(tmp_path, options, message):
    (tmp_path / "d.tsv").mkdir()
    options = [str(o).replace("{tmp}", str(tmp_path)) for o in options]
    code, out, err = run(["mi", KINASE] + options)
    assert code == 2 and out == "" and len(err.splitlines()) == 1, err
    assert message.replace("{tmp}", str(tmp_path)) in err and "sequences x" not in err


@COUPLING
def test_alphabet_auto_says_what_it_chose(tmp_path):
    rna = REPO / "r" / "tests" / "testthat" / "rna-fixture.fasta"
    code, _, err = run(["mi", rna, "--alphabet", "auto", "--top", 1])
    assert code == 0 and "rna alphabet (q = 5, g = 1)" in err and "chosen by content" in err
    # The default, protein, reads U as outside its alphabet, and says what would fit.
    code, _, err = run(["mi", rna, "--top", 1])
    assert code == 0 and "155 cells outside the alphabet ('U')" in err
    assert "the letters look like RNA; --alphabet rna reads them so" in err


@NETWORK
def test_a_structure_of_another_family_fails_before_scoring(tmp_path):
    out = tmp_path / "m.npy"
    code, printed, err = run(["mi", STO, "--structure", STRUCTURE, "-o", out])
    assert code == 2 and printed == "" and not out.exists()
    assert "no sequence of the alignment matches a chain (closest: " in err


@COUPLING
def test_entropy_writes_the_kept_columns_entropies(tmp_path):
    table = tmp_path / "h.csv"
    code, _, err = run(["mi", STO, "--min-occupancy", 0.8, "--top", 0, "--entropy", table])
    assert code == 0, err
    codes = fn3_codes()
    columns = np.flatnonzero((codes < 20).mean(0) >= 0.8)
    head, *lines = table.read_text().splitlines()
    assert head == "column,entropy_bits"
    written = [(int(c), float(h)) for c, h in (line.split(",") for line in lines)]
    assert [c for c, _ in written] == (columns + 1).tolist()
    diagonal = np.diagonal(tolvanex.mutual_information(
        np.asfortranarray(codes[:, columns]), 21, excluded=1, method="sumi"))
    assert [h for _, h in written] == diagonal.tolist()


@COUPLING
def test_reference_numbers_of_an_a2m_row_count_its_inserts(tmp_path):
    # The reference's 'de' are residues 12 and 13 in no column: F is 14.
    path = tmp_path / "t.a2m"
    path.write_text(">r/10-17\nACdeFG-H\n>s\nACFGAH\n>t\nAWFGAH\n>u\nACYGCH\n")
    pairs = tmp_path / "pairs.tsv"
    code, _, err = run(["mi", path, "--reference", "r/10-17", "--pairs", pairs, "--top", 0,
                        "--separation", 1])
    assert code == 0, err
    head, *rows = [line.split("\t") for line in pairs.read_text().splitlines()]
    at = {name: k for k, name in enumerate(head)}
    numbers = {int(r[at["column_i"]]): int(r[at["residue_i"]]) for r in rows}
    numbers.update({int(r[at["column_j"]]): int(r[at["residue_j"]]) for r in rows})
    assert numbers == {1: 10, 2: 11, 3: 14, 4: 15, 6: 16}


@COUPLING
@pytest.mark.parametrize("failing", ["-o", "--pairs"])
def test_mi_writes_all_outputs_or_none(tmp_path, monkeypatch, failing):
    # The disk fills up while the last output is written: no other output
    # may be left behind, and the error names the file asked for.
    import errno
    real = {"-o": tolvanex.write_matrix, "--pairs": tolvanex.write_table}[failing]
    name = {"-o": "write_matrix", "--pairs": "write_table"}[failing]

    def fills_the_disk(*args, **kwargs):
        real(*args, **kwargs)
        if failing == "-o" or kwargs.get("option", args[-1]) == "--pairs":
            raise OSError(errno.ENOSPC, "No space left on device")
    monkeypatch.setattr(tolvanex, name, fills_the_disk)
    targets = {"-o": tmp_path / "s.npy", "--pairs": tmp_path / "p.tsv",
               "--entropy": tmp_path / "e.tsv"}
    args = [x for option, path in targets.items() for x in (option, path)]
    code, out, err = run(["mi", KINASE, *args])
    assert code == 2 and "Traceback" not in err
    assert f"cannot write {failing} {targets[failing]}: No space left on device" in err
    assert list(tmp_path.iterdir()) == [] and "wrote" not in err


@COUPLING
@pytest.mark.parametrize("name", ["protein", "dna", "rna"])
def test_an_alphabet_of_the_shipped_table_by_name_is_the_named_one(tmp_path, name):
    # The table the help points to (once refused: "code 0 is given twice").
    rna = REPO / "r" / "tests" / "testthat" / "rna-fixture.fasta"
    by_table, by_name = tmp_path / "t.npy", tmp_path / "n.npy"
    code, _, err = run(["mi", rna, "--alphabet", f"{DATA / 'alphabets.tsv'}:{name}", "-o",
                        by_table])
    assert code == 0, err
    assert f"{name} alphabet (q = " in err
    assert run(["mi", rna, "--alphabet", name, "-o", by_name])[0] == 0
    assert same_bits(np.load(by_table), np.load(by_name))


@COUPLING
def test_rows_padded_at_the_end_are_warned_about(tmp_path):
    # bio3d's read.fasta pads unaligned sequences with gaps at the end; a file
    # written from it has rows of one length but is no alignment.
    padded = tmp_path / "padded.fasta"
    padded.write_text(">a\nMKTAYIAKQRQISF\n>b\nMKTAYIAKQR----\n>c\nMKTAYI--------\n")
    code, _, err = run(["mi", padded, "--top", 1])
    assert code == 0 and "warning: the rows look unaligned, padded with gaps at the end" in err
    with pytest.warns(UserWarning, match="look unaligned"):
        tolvanex.encode(["MKTAYIAKQR", "MKTAYI----"])
    aligned = tmp_path / "aligned.fasta"
    aligned.write_text(">a\nMKTAYIAKQRQISF\n>b\nMK-AYIAKQR----\n>c\nMKTAYI--------\n")
    code, _, err = run(["mi", aligned, "--top", 1])
    assert code == 0 and "unaligned" not in err
    code, _, err = run(["mi", KINASE, "--top", 1])
    assert code == 0 and "unaligned" not in err


def test_counts_are_worded_in_the_singular_for_one(tmp_path):
    two = tmp_path / "two.fasta"
    two.write_text(">a\nAC\n>b\nCA\n>c\nAA\n>d\nCC\n")
    code, _, err = run(["mi", two, "--top", 5, "--separation", 1])
    assert code == 0 and "1 pair of columns at least 1 apart has a finite score" in err, err
    weights = tmp_path / "w.tsv"
    weights.write_text("name\tweight\na\t1\n")
    code, _, err = run(["mi", two, "--method", "di", "--weights", weights])
    assert code == 2 and "1 weight for an alignment of 4 sequences" in err, err
    code, _, err = run(["mi", two, "--method", "di", "--weights", tmp_path / "none.tsv"])
    assert code == 2 and "weights file not found" in err and "file file" not in err, err


def test_a_small_fit_on_a_terminal_shows_its_progress(monkeypatch):
    # Bars once came only from 300 columns on, so a fit of seconds on fewer
    # showed none; now whatever takes more than the bar's delay shows.
    import io
    import types
    screen = io.StringIO()
    screen.isatty = lambda: True

    class Shown(cli_mi._StageBar):
        def __init__(self, wanted, file=None, delay=0.5):
            super().__init__(wanted, file, 0.0)

    monkeypatch.setattr(cli_mi, "sys", types.SimpleNamespace(stderr=screen))
    monkeypatch.setattr(cli_mi, "_StageBar", Shown)
    code, _, err = run(["mi", STO, "--method", "plm", "--top", 0, "--jobs", 2])
    assert code == 0, err
    shown = screen.getvalue()
    assert "sequence weights" in shown and "iterations:" in shown and ".0/" not in shown
