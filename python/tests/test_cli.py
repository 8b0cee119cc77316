"""The tolvanex command line: each subcommand on the shipped data, every
input form giving the same scores as the Python interface, the output files
read back exactly, and one-line errors with exit status 2 on bad input."""

import gzip
import io
import pathlib
import re
import subprocess
import sys

import numpy as np
import pytest

import tolvanex
from tolvanex import cli
from tolvanex.cli import mi as cli_mi
from conftest import REPO, needs, same_bits

DATA = REPO / "data"
KINASE = DATA / "Pkinase_uniprot20k_hits.fasta"
COUPLING = needs("computeORMI", "computeSUMI", "computeESMI", "computeDEMI")
NETWORK = needs("contactDist", "buildHess", "invHess")


def run(args, stdin: bytes | None = None, monkeypatch=None):
    """cli.main in this process: (exit status, stdout, stderr)."""
    out, err = io.StringIO(), io.StringIO()
    saved = sys.stdout, sys.stderr, sys.stdin
    sys.stdout, sys.stderr = out, err
    if stdin is not None:
        sys.stdin = io.TextIOWrapper(io.BytesIO(stdin))
    try:
        code = cli.main([str(a) for a in args])
    except SystemExit as stop:  # argparse: usage errors and --help
        code = stop.code
    finally:
        sys.stdout, sys.stderr, sys.stdin = saved
    return code, out.getvalue(), err.getvalue()


def api_scores(path, method="sumi"):
    """The score matrix through the Python interface."""
    _, sequences = tolvanex.read_alignment(path)
    codes = tolvanex.encode(sequences)
    return tolvanex.mutual_information(codes, tolvanex.Q, method=method,
                                       excluded=0 if method == "ormi" else tolvanex.EXCLUDED)


def apc_by_hand(scores):
    """The average-product correction in the order the package states: the
    off-diagonal sums over numpy's column and whole-matrix sums, then
    S - mean_i mean_j / mean, NaN on the diagonal."""
    n = scores.shape[0]
    off = np.where(np.eye(n, dtype=bool), 0.0, scores)
    mean_col = off.sum(0) / (n - 1)
    mean = off.sum() / (n * (n - 1))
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


def table_rows(out: str):
    """(rank, i, j, score) of a printed pair table, below its header."""
    lines = out.strip().splitlines()
    assert lines[0].split()[:3] == ["rank", "column", "i"]
    rows = [line.split() for line in lines[1:]]
    return [(int(r), int(i), int(j), float(s)) for r, i, j, s in rows]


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


# ---------------------------------------------------------------- enm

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


# ---------------------------------------------------------------- errors

CA = "ATOM  {:5d}  CA  GLY A{:4d}    {:8.3f}   0.000   0.000  1.00 10.00           C\n"

BAD_INPUT = [
    # (arguments, file content or None for a missing file, message)
    (["mi", "{file}"], None, r"tolvanex mi: error: alignment file not found: .*input"),
    (["mi", "{dir}"], None, r"alignment file .* is not a regular file"),
    (["mi", "{file}"], "hello\n", r"neither FASTA/A2M .* nor Stockholm"),
    (["mi", "{file}"], ">a\nACDE\n>b\nAC\n",
     r"malformed fasta alignment: rows of different lengths \('a' has 4 columns, 'b' \(row 2\) has 2\)"),
    (["mi", "{file}.a2m"], ">a\nACdE\n>b\nAC\n", r"malformed a2m alignment: rows of different"),
    (["mi", "{file}"], ">a\nACDE\n", r"at least 2 sequences and 2 columns"),
    (["mi", "{file}"], "# STOCKHOLM 1.0\na ACD\nb AC\n//\n", r"malformed stockholm alignment"),
    (["mi", "{file}.gz"], b"\x1f\x8b\x08\x00garbage", r"cannot read alignment file"),
    (["mi", "{file}", "-o", "scores.txt"], ">a\nAC\n>b\nAC\n",
     r"-o scores.txt: the extension must be one of .npy, .tsv, .csv"),
    (["mi", "{file}", "--bogus"], ">a\nAC\n>b\nAC\n", r"unrecognized arguments: --bogus"),
    (["mi", "{file}", "--method", "xmi"], ">a\nAC\n>b\nAC\n", r"invalid choice: 'xmi'"),
    (["mi", "{file}", "--jobs", "0"], ">a\nAC\n>b\nAC\n", r"--jobs: a positive thread count"),
    (["mi", "{file}", "--apc", "--log"], ">a\nAC\n>b\nAC\n", r"not allowed with argument"),
    (["mi"], None, r"the following arguments are required: ALIGNMENT"),
    (["enm", "{file}"], None, r"tolvanex enm: error: structure file not found"),
    (["enm", "{file}"], "".join(CA.format(k, k, 3.8 * k) for k in range(1, 4)),
     r"3 C-alpha atoms found; at least 7"),
    (["enm", "{file}"], "HETATM    1  O   HOH A   1       0.000   0.000   0.000  1.00 10.00"
     "           O\n", r"no C-alpha atoms found"),
    (["enm", "{file}", "--chain", "B"], "".join(CA.format(k, k, 3.8 * k) for k in range(1, 9)),
     r"no chain 'B' \(chains: A\)"),
    (["enm", "{file}", "--cutoff", "-1"], None, r"--cutoff: a positive finite distance"),
    (["enm", "{file}", "--plot", "x.jpg"], None, r"--plot x.jpg: the extension must be one of"),
    (["frobnicate"], None, r"tolvanex: error: argument COMMAND: invalid choice: 'frobnicate'"),
    ([], None, r"the following arguments are required: COMMAND"),
    (["demo", "--bogus"], None, r"^tolvanex demo: error: unrecognized arguments: --bogus"),
]


@pytest.mark.parametrize("args, content, message", BAD_INPUT)
def test_bad_input_is_one_line_and_status_2(tmp_path, monkeypatch, args, content, message):
    monkeypatch.chdir(tmp_path)
    path = tmp_path / "input"
    suffix = next((a[len("{file}"):] for a in args if a.startswith("{file}")), "")
    if content is not None:
        target = path.with_name(path.name + suffix)
        (target.write_bytes if isinstance(content, bytes) else target.write_text)(content)
    args = [a.replace("{file}", str(path)).replace("{dir}", str(tmp_path)) for a in args]
    code, out, err = run(args)
    assert code == 2 and out == ""
    assert len(err.splitlines()) == 1, err
    assert re.search(message, err), err


def command(*args, **kwargs):
    """python -m tolvanex in a fresh interpreter (this one's environment)."""
    return subprocess.run([sys.executable, "-m", "tolvanex", *map(str, args)],
                          capture_output=True, text=True, timeout=120, **kwargs)


@COUPLING
def test_the_command_in_its_own_process(tmp_path):
    done = command("mi", KINASE, "--top", 10)
    assert done.returncode == 0, done.stderr
    assert len(table_rows(done.stdout)) == 10
    missing = command("mi", tmp_path / "missing.fasta")
    assert missing.returncode == 2 and missing.stdout == ""
    assert missing.stderr.count("\n") == 1 and "Traceback" not in missing.stderr
    assert "alignment file not found" in missing.stderr
    assert command("enm", "--help").returncode == 0
    # A reader that stops early ends the command quietly.
    piped = subprocess.run(f"'{sys.executable}' -m tolvanex enm '{DATA / '1ubq.pdb'}' | head -n 2",
                           shell=True, capture_output=True, text=True, timeout=120)
    assert len(piped.stdout.splitlines()) == 2 and "Traceback" not in piped.stderr


def test_version_is_the_cmake_projects():
    cmake = (REPO / "CMakeLists.txt").read_text()
    version = re.search(r"project\(Tolvanex VERSION ([0-9.]+)", cmake).group(1)
    assert tolvanex.__version__ == version
    code, out, _ = run(["--version"])
    assert code == 0 and out.strip() == f"tolvanex {version}"


def test_help_on_every_subcommand():
    for args in (["--help"], ["mi", "--help"], ["enm", "--help"]):
        code, out, _ = run(args)
        assert code == 0 and out.startswith("usage: tolvanex")
    code, out, _ = run(["demo", "--help"])
    assert code == 0 and "--alignment" in out


def test_shipped_files_are_found(tmp_path):
    for name in ("Pkinase_uniprot20k_hits.fasta", "fn3_seed.sto", "1ubq.pdb", "README.md"):
        path = tolvanex.shipped_file(name)
        assert path.read_bytes() == (DATA / name).read_bytes()
    with pytest.raises(ValueError, match="plain file name"):
        tolvanex.shipped_file("../setup.py")
    from tolvanex.cli import demo
    assert demo.DEFAULT_ALIGNMENT.is_file() and demo.DEFAULT_STRUCTURE.is_file()
