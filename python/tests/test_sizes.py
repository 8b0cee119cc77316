"""One grammar of memory sizes in every host: the cases of
r/tests/testthat/size-cases.tsv (which the library's own test and the R
package read too) through the Python API, both subcommands' --memory-limit
and the environment variable; and what a refusal looks like."""

import csv

import pytest

from conftest import REPO, run_cli
from tolvanex import cli
from tolvanex.parallel.memory import ENV_VAR, JobTooLarge, memory_budget, parse_size

CASES_FILE = REPO / "r" / "tests" / "testthat" / "size-cases.tsv"
KINASE = REPO / "data" / "Pkinase_uniprot20k_hits.fasta"
UBIQUITIN = REPO / "data" / "1ubq.pdb"


def read_cases():
    lines = [line for line in CASES_FILE.read_text().splitlines()
             if line.strip() and not line.startswith("#")]
    rows = list(csv.DictReader(lines, delimiter="\t", quoting=csv.QUOTE_NONE))
    return [(row["text"][1:-1], row["bytes"], row["message"] or "") for row in rows]


CASES = read_cases()


@pytest.mark.parametrize("text, expected, message", CASES, ids=[c[0] or "empty" for c in CASES])
def test_every_host_of_python_reads_a_size_alike(text, expected, message, monkeypatch, capsys):
    parser = cli.build_parser()
    monkeypatch.setenv(ENV_VAR, text)
    if expected == "error":
        with pytest.raises(ValueError, match=f"^memory_limit: .*{message}"):
            parse_size(text)
        if text:  # an empty variable is no variable: the machine's memory
            with pytest.raises(ValueError, match=f"^{ENV_VAR}: .*{message}"):
                memory_budget()
        for command in (["enm", str(UBIQUITIN)], ["mi", str(KINASE)]):
            with pytest.raises(SystemExit) as stop:
                parser.parse_args(command + [f"--memory-limit={text}"])
            assert stop.value.code == 2
            err = capsys.readouterr().err.strip()
            assert err.startswith(f"tolvanex {command[0]}: error: argument --memory-limit: ")
            assert message in err and len(err.splitlines()) == 1
        return
    assert parse_size(text) == int(expected)
    assert memory_budget() == (int(expected), ENV_VAR)
    for command in (["enm", str(UBIQUITIN)], ["mi", str(KINASE)]):
        args = parser.parse_args(command + [f"--memory-limit={text}"])
        assert memory_budget(args.memory_limit).bytes == int(expected)


@pytest.mark.parametrize("value, expected", [
    (4, 4 << 30), (0.5, 1 << 29), (1.5, 3 << 29), (2 ** 16, 1 << 46),
])
def test_a_python_number_is_a_bare_number_in_gib(value, expected):
    assert parse_size(value) == expected


@pytest.mark.parametrize("value, message", [
    (8e9, "a number without a unit is GiB: add B for bytes"),
    (10 ** 9, "a number without a unit is GiB"),
    (0, "at least 1 byte"), (-1, "a size such as"), (float("nan"), "a size such as"),
    (True, "a size such as"), (None, "a size such as"), ("4\0G", "a size such as"),
    (b"4G", "a size such as"),
])
def test_numbers_that_are_no_size_are_refused_by_name(value, message):
    with pytest.raises(ValueError, match=f"^limit: .*{message}"):
        parse_size(value, "limit")


def test_a_bare_four_is_four_gib_in_both_subcommands(tmp_path):
    """`--memory-limit 4` once meant 4 bytes to tolvanex enm (refused) and 4 GB
    to tolvanex mi; `1M` was refused by mi."""
    code, _, err = run_cli(["enm", UBIQUITIN, "--memory-limit", "4", "-o", tmp_path / "f.csv"])
    assert code == 0, err
    code, _, err = run_cli(["mi", KINASE, "--memory-limit", "2 GB", "--method", "di",
                            "--top", "0"])
    assert code == 0, err
    assert "of the 2.0 GiB (memory_limit) allowed" in err


@pytest.mark.parametrize("command", [
    ["mi", KINASE, "--method", "di", "--memory-limit", "1M"],
    ["mi", KINASE, "--method", "plm", "--memory-limit", "1MiB"],
    ["enm", UBIQUITIN, "--memory-limit", "64K"],
    ["enm", UBIQUITIN, "--memory-limit", "64K", "--solver", "sparse"],
])
def test_a_job_too_large_is_refused_with_status_2_and_one_error_line(command, tmp_path):
    out_file = tmp_path / ("x.npy" if command[0] == "mi" else "x.csv")
    code, out, err = run_cli(command + ["-o", out_file])
    errors = [line for line in err.splitlines() if "error" in line]
    assert code == 2 and not out and not out_file.exists()
    assert len(errors) == 1 and errors[0].startswith(f"tolvanex {command[0]}: error: too large")
    assert "needs about" in errors[0] and "the budget is" in errors[0]
    assert err.splitlines()[-1] == errors[0]


def test_the_api_refuses_with_the_budget_it_was_given():
    from tolvanex.parallel.memory import refuse_if_too_large

    with pytest.raises(JobTooLarge, match=r"needs about 2.0 GiB; the budget is 1.0 GiB"):
        refuse_if_too_large(2 << 30, "this job", 1)
    refuse_if_too_large(2 << 30, "this job", "2G")
