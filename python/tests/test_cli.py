"""The tolvanex command line as a whole: one-line errors with exit status 2
on bad input, the command in its own process, version and help."""

import argparse
import re
import subprocess
import sys

import pytest

import tolvanex
from tolvanex.cli._common import Terminated
from conftest import REPO, needs, run_cli, table_rows

DATA = REPO / "data"
KINASE = DATA / "Pkinase_uniprot20k_hits.fasta"
COUPLING = needs("computeORMI", "computeSUMI", "computeESMI", "computeDEMI")
NETWORK = needs("contactDist", "buildHess", "invHess")
run = run_cli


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
    (["enm", "{file}"], "".join(CA.format(k, k, 3.8 * k) for k in range(1, 3)),
     r"2 C-alpha atoms found; the ANM needs at least 3"),
    (["enm", "{file}", "--model", "gnm"], CA.format(1, 1, 3.8),
     r"1 C-alpha atom found; the GNM needs at least 2"),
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


# A single-valued option given twice kept the last without a word: only
# b.csv written of "-o a.csv -o b.csv".
TWICE = [
    (["enm", DATA / "1ubq.pdb", "-o", "a.csv", "-o", "b.csv"], "-o given twice (a.csv, b.csv); "
     "one file is written"),
    (["enm", DATA / "1ubq.pdb", "-o", "a.csv", "--output", "b.csv"], "-o and --output given "
     "twice (a.csv, b.csv); one file is written"),
    (["enm", DATA / "1ubq.pdb", "--nmd", "a.nmd", "--nmd", "b.nmd"], "--nmd given twice (a.nmd, "
     "b.nmd); one file is written"),
    (["enm", DATA / "1ubq.pdb", "--plot", "a.png", "--pdb", "a.pdb", "--plot", "b.png"],
     "--plot given twice (a.png, b.png)"),
    (["enm", DATA / "1ubq.pdb", "--cutoff", "10", "--cutoff", "12"], "--cutoff given twice "
     "(10.0, 12.0); one value is taken"),
    (["enm", DATA / "1ubq.pdb", "--memory-limit", "1G", "--memory-limit", "2G"],
     "--memory-limit given twice (1G, 2G)"),
    (["mi", KINASE, "--pairs", "a.tsv", "--pairs", "b.tsv"], "--pairs given twice (a.tsv, "
     "b.tsv); one file is written"),
    (["mi", KINASE, "--entropy", "a.csv", "--entropy", "b.csv"], "--entropy given twice"),
    (["mi", KINASE, "--method", "di", "--method", "plm"], "--method given twice (di, plm); one "
     "value is taken"),
]


@pytest.mark.parametrize("args, message", TWICE, ids=lambda v: " ".join(map(str, v[2:]))
                         if isinstance(v, list) else None)
def test_a_single_valued_option_given_twice_is_refused_before_any_work(args, message, tmp_path,
                                                                        monkeypatch):
    monkeypatch.chdir(tmp_path)
    code, out, err = run(args)
    assert code == 2 and out == "" and list(tmp_path.iterdir()) == []
    assert err.splitlines() == [f"tolvanex {args[0]}: error: {message}"
                                + err.partition(message)[2].rstrip()], err
    assert "(see tolvanex" in err


def test_every_single_valued_option_is_given_once_and_the_same_value_twice_is_one():
    from tolvanex.cli import _common

    parser = tolvanex.cli.build_parser()
    commands = next(a for a in parser._actions if a.dest == "command").choices
    for name in ("enm", "mi"):
        for action in commands[name]._actions:
            several = isinstance(action, argparse._AppendAction)
            if action.option_strings and action.nargs is None and not several:
                assert isinstance(action, _common.Once), (name, action.option_strings)
    args = parser.parse_args(["enm", "x.pdb", "--cutoff", "12", "--cutoff", "12.0"])
    assert args.cutoff == 12.0 and not hasattr(args, _common._GIVEN)
    # Options of several files stay as they were.
    args = parser.parse_args(["enm", "x.pdb", "--cross-correlations", "a.png",
                              "--cross-correlations", "a.npy"])
    assert [str(p) for p in args.correlations] == ["a.png", "a.npy"]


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


@pytest.mark.parametrize("error, status, line", [
    (tolvanex.InputError("a.fasta:3: malformed"), 2, "error: a.fasta:3: malformed"),
    (ValueError("cutoff: a positive distance"), 2, "error: cutoff: a positive distance"),
    (MemoryError("12 GiB of scratch\nsecond line"), 1, "error: out of memory: 12 GiB of scratch"),
    (ImportError("No module named 'Bio'"), 1, "error: No module named 'Bio' (install"),
    (ConnectionError("cannot reach the Dask scheduler"), 1,
     "error: cannot reach the Dask scheduler"),
    (OSError("libTolvanex.so: cannot open"), 1, "error: libTolvanex.so: cannot open"),
    (KeyboardInterrupt(), 130, "interrupted"),
    (Terminated(), 143, "terminated"),
])
def test_every_error_has_one_status_and_one_line(error, status, line):
    from tolvanex.cli._common import exit_status
    got_status, got_line = exit_status(error)
    assert got_status == status and got_line.startswith(line) and "\n" not in got_line


def test_workers_without_the_package_are_a_line_not_a_traceback(capsys):
    # WorkerImportError is a RuntimeError: without its own row it would
    # escape the table as a traceback.
    from tolvanex.cli._common import run_command
    from tolvanex.parallel.cluster import WorkerImportError

    def fails():
        raise WorkerImportError("the cluster's workers cannot import tolvanex")

    assert run_command(fails, "tolvanex mi") == 1
    assert capsys.readouterr().err == \
        "tolvanex mi: error: the cluster's workers cannot import tolvanex\n"
