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


