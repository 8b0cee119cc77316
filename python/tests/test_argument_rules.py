"""One rule per argument in every host: the cases of
r/tests/testthat/argument-cases.tsv (which the R package's tests run too)
through the Python API and the command line."""

import csv

import numpy as np
import pytest

import tolvanex
from conftest import REPO, needs, run_cli

CASES_FILE = REPO / "r" / "tests" / "testthat" / "argument-cases.tsv"
DATA = REPO / "data"
NETWORK = needs("contactDist", "buildHess", "invHess")


def read_cases():
    lines = [line for line in CASES_FILE.read_text().splitlines()
             if line.strip() and not line.startswith("#")]
    return list(csv.DictReader(lines, delimiter="\t"))


CASES = read_cases()


def ubiquitin():
    return tolvanex.Structure(DATA / "1ubq.pdb")


def gapped_codes():
    codes = np.array([[0, 1, 2, 20], [3, 20, 4, 5], [6, 7, 20, 8]], dtype=np.int32)
    return codes


def python_call(case: str, value: str):
    """The API call of a case with its bad value."""
    x = float(value)
    xyz = ubiquitin().coords
    calls = {
        "modes_not_whole": lambda: tolvanex.elastic_network(xyz, n_modes=x),
        "modes_zero": lambda: tolvanex.elastic_network(xyz, n_modes=int(x)),
        "skip_beyond": lambda: tolvanex.pseudo_inverse(np.eye(6), np.ones(6), skip=int(x)),
        "gaps_fraction": lambda: tolvanex.refine(gapped_codes(), 20, max_gaps=x),
        "identity_fraction": lambda: tolvanex.refine(gapped_codes(), 20, max_identity=x),
        "occupancy_fraction": lambda: tolvanex.refine(gapped_codes(), 20, min_occupancy=x),
        "coords_not_finite": lambda: tolvanex.contact_network(
            np.vstack([xyz[:3], [[x, 0.0, 0.0]]]), 15.0),
        "too_few_nodes": lambda: tolvanex.elastic_network(xyz[:int(x)]),
        "one_sequence": lambda: tolvanex.mutual_information(
            tolvanex.encode(["ACDEF"] * int(x)), 21, 1, "sumi"),
        "negative_springs": lambda: tolvanex.elastic_network(xyz, springs=x),
        "q_for_m": lambda: tolvanex.refine(gapped_codes(), int(x), max_gaps=0.5),
    }
    return calls[case]


def cli_args(case: str, cli: str, value: str, tmp_path):
    """The command line of a case: its option with the value, or a file
    made from the value for an operand."""
    if cli == "ALIGNMENT":
        path = tmp_path / "one.fasta"
        path.write_text("".join(f">s{k}\nACDEFGHIK\n" for k in range(int(value))))
        return ["mi", path]
    if cli == "STRUCTURE":
        lines = (DATA / "1ubq.pdb").read_text().splitlines(keepends=True)
        atoms = [k for k, line in enumerate(lines)
                 if line.startswith("ATOM") and line[12:16] == " CA "]
        if case == "coords_not_finite":
            k = atoms[3]
            lines[k] = lines[k][:30] + f"{value:>8}" + lines[k][38:]
        else:  # the first atoms only
            lines = [lines[k] for k in atoms[:int(value)]]
        path = tmp_path / "s.pdb"
        path.write_text("".join(lines))
        return ["enm", path]
    command = "mi" if cli in ("--max-gaps", "--max-identity", "--min-occupancy") else "enm"
    target = DATA / ("Pkinase_uniprot20k_hits.fasta" if command == "mi" else "1ubq.pdb")
    return [command, target, f"{cli}={value}"]


@NETWORK
@pytest.mark.parametrize("row", CASES, ids=[row["case"] for row in CASES])
def test_the_python_api_applies_the_rule(row):
    with pytest.raises(ValueError) as caught:
        python_call(row["case"], row["value"])()
    message = str(caught.value)
    assert message.startswith(f"{row['python']}: ") and row["error"] in message, message


@NETWORK
@pytest.mark.parametrize("row", [r for r in CASES if r["cli"] != "-"],
                         ids=[r["case"] for r in CASES if r["cli"] != "-"])
def test_the_command_line_applies_the_rule(row, tmp_path):
    code, out, err = run_cli(cli_args(row["case"], row["cli"], row["value"], tmp_path))
    assert code == 2 and out == "" and "Traceback" not in err
    line = err.strip().splitlines()[-1]
    assert row["error"] in line, err
    if row["cli"].startswith("-"):
        assert row["cli"] in line, err
