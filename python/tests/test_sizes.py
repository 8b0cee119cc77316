"""One grammar of memory sizes in every host: the cases of
r/tests/testthat/size-cases.tsv (which the library's own test and the R
package read too) through the Python API, both subcommands' --memory-limit
and the environment variable; and what a refusal looks like."""

import csv
import re

import numpy as np
import pytest

import tolvanex
from conftest import REPO, run_cli
from tolvanex import cli
from tolvanex._bindings import enm as sn
from tolvanex.analysis import enm
from tolvanex.parallel.memory import (ENV_VAR, JobTooLarge, format_size, memory_budget,
                                      parse_size)

CASES_FILE = REPO / "r" / "tests" / "testthat" / "size-cases.tsv"
WORDS_FILE = REPO / "r" / "tests" / "testthat" / "size-words.tsv"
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
    budget = None if expected == "0" else (int(expected), ENV_VAR)  # 0: no limit
    assert memory_budget() == budget
    for command in (["enm", str(UBIQUITIN)], ["mi", str(KINASE)]):
        args = parser.parse_args(command + [f"--memory-limit={text}"])
        assert memory_budget(args.memory_limit) == (budget and (budget[0], "memory_limit"))


@pytest.mark.parametrize("value, expected", [
    (4, 4 << 30), (0.5, 1 << 29), (1.5, 3 << 29), (2 ** 16, 1 << 46),
])
def test_a_python_number_is_a_bare_number_in_gib(value, expected):
    assert parse_size(value) == expected


@pytest.mark.parametrize("value, message", [
    (8e9, "a number without a unit is GiB: add B for bytes"),
    (10 ** 9, "a number without a unit is GiB"),
    (1e-10, "at least 1 byte"), (-1, "a size such as"), (float("nan"), "a size such as"),
    (True, "a size such as"), (None, "a size such as"), ("4\0G", "a size such as"),
    (b"4G", "a size such as"),
])
def test_numbers_that_are_no_size_are_refused_by_name(value, message):
    with pytest.raises(ValueError, match=f"^limit: .*{message}"):
        parse_size(value, "limit")


def test_zero_is_no_limit_in_every_host_of_python(tmp_path, monkeypatch):
    """0 was no limit to the coupling models and the C library but an error
    to elastic_network and --memory-limit ("at least 1 byte")."""
    monkeypatch.setenv(ENV_VAR, "1K")  # what 0 overrides: every job refused
    for zero in (0, 0.0, "0", "0G"):
        assert parse_size(zero) == 0 and memory_budget(zero) is None
    xyz = tolvanex.Structure(UBIQUITIN).coords
    with pytest.raises(JobTooLarge):
        enm.elastic_network(xyz)
    assert enm.elastic_network(xyz, memory_limit=0).solver == "dense"
    assert enm.elastic_network(xyz, solver="sparse", memory_limit="0").solver == "sparse"
    code, _, err = run_cli(["enm", UBIQUITIN, "--memory-limit", "0", "-o", tmp_path / "f.csv"])
    assert code == 0, err
    code, _, err = run_cli(["mi", KINASE, "--memory-limit", "0", "--method", "di", "--top", "0"])
    assert code == 0, err
    assert "the mean-field model" in err and "allowed" not in err
    monkeypatch.setenv(ENV_VAR, "0")
    assert memory_budget() is None
    code, _, err = run_cli(["enm", UBIQUITIN, "-o", tmp_path / "f.csv"])
    assert code == 0, err
    code, out, _ = run_cli(["enm", "--help"])
    assert "0 for no limit" in " ".join(out.split())


def test_a_bare_four_is_four_gib_in_both_subcommands(tmp_path):
    """`--memory-limit 4` once meant 4 bytes to tolvanex enm (refused) and 4 GB
    to tolvanex mi; `1M` was refused by mi."""
    code, _, err = run_cli(["enm", UBIQUITIN, "--memory-limit", "4", "-o", tmp_path / "f.csv"])
    assert code == 0, err
    code, _, err = run_cli(["mi", KINASE, "--memory-limit", "2 GB", "--method", "di",
                            "--top", "0"])
    assert code == 0, err
    assert "of the 2.0 GiB (--memory-limit) allowed" in err


@pytest.mark.parametrize("command, budget", [
    (["mi", KINASE, "--method", "di", "--memory-limit", "1M"], "1.0 MiB"),
    (["mi", KINASE, "--method", "plm", "--memory-limit", "1MiB"], "1.0 MiB"),
    (["enm", UBIQUITIN, "--memory-limit", "64K"], "64.0 KiB"),
    (["enm", UBIQUITIN, "--memory-limit", "64K", "--solver", "sparse"], "64.0 KiB"),
])
def test_a_job_too_large_is_refused_with_status_2_and_one_error_line(command, budget, tmp_path):
    out_file = tmp_path / ("x.npy" if command[0] == "mi" else "x.csv")
    code, out, err = run_cli(command + ["-o", out_file])
    errors = [line for line in err.splitlines() if "error" in line]
    assert code == 2 and not out and not out_file.exists()
    assert len(errors) == 1 and errors[0].startswith(f"tolvanex {command[0]}: error: too large")
    assert re.search(rf"needs about [0-9.]+ [KMGT]iB\b.*; the budget is {budget} "
                     r"\(--memory-limit\)", errors[0])
    assert "memory_limit" not in errors[0]
    assert err.splitlines()[-1] == errors[0]


def test_the_api_refuses_with_the_budget_it_was_given():
    from tolvanex.parallel.memory import refuse_if_too_large

    with pytest.raises(JobTooLarge, match=r"needs about 2.0 GiB; the budget is 1.0 GiB"):
        refuse_if_too_large(2 << 30, "this job", 1)
    refuse_if_too_large(2 << 30, "this job", "2G")


# --- the estimates and the path auto takes with them ------------------------

IEP = REPO / "data" / "1iep.pdb"


def test_the_sparse_estimate_of_a_small_network_has_no_flat_term():
    """1IEP's 548-residue ANM once "needed about 152.7 MiB" (a flat 128 MB in
    the estimate) for a factor of 357,301 non-zeros whose job peaks near 15
    MiB (bench/memory_estimates.md): the estimate is now the factor's own
    arrays and their workspaces, a few times the factor's 2.7 MiB at most."""
    xyz = tolvanex.Structure(IEP).coords
    result = enm.elastic_network(xyz, solver="sparse", memory_limit="1G")
    assert result.factor_nonzeros == 357301
    assert 8 * result.factor_nonzeros < result.memory < 40 << 20
    tiny = enm.elastic_network(xyz[:9], model="gnm", solver="sparse", memory_limit="1G")
    assert tiny.memory < 1 << 20


def test_auto_takes_the_dense_path_where_only_it_fits():
    """A network every node of which touches most others (120 nodes at 40 A)
    factors into a nearly full matrix: its sparse estimate is above the
    dense one. With a budget between them, auto once took the sparse path
    by size and refused; now it takes the dense path that fits, the same
    bits as asking for it."""
    xyz = tolvanex.Structure(IEP).coords[:120]
    dense = enm.dense_memory(120, "anm")
    sparse = enm.elastic_network(xyz, cutoff=40.0, solver="sparse",
                                 memory_limit=f"{dense * 10}B").memory
    assert sparse > dense
    budget = f"{(dense + sparse) // 2}B"
    with pytest.raises(JobTooLarge, match="the sparse ANM of 120 nodes"):
        enm.elastic_network(xyz, cutoff=40.0, solver="sparse", memory_limit=budget)
    chosen = enm.elastic_network(xyz, cutoff=40.0, memory_limit=budget)
    asked = enm.elastic_network(xyz, cutoff=40.0, solver="dense")
    assert chosen.solver == "dense"
    assert np.array_equal(chosen.fluctuations, asked.fluctuations)
    # Neither fits: refused, with both estimates.
    with pytest.raises(JobTooLarge, match="the sparse ANM .* the dense path needs about"):
        enm.elastic_network(xyz, cutoff=40.0, memory_limit=f"{dense // 2}B")


def test_every_eigenvector_over_the_budget_takes_the_sparse_modes_or_says_how(tmp_path):
    """--nmd with --solver auto sent every structure to the dense path and
    refused one it could not fit without saying that --modes K does it."""
    nmd, table = tmp_path / "m.nmd", tmp_path / "f.csv"
    code, _, err = run_cli(["enm", IEP, "--nmd", nmd, "--memory-limit", "30M", "-o", table])
    assert code == 0, err
    assert "over the budget of 30.0 MiB (--memory-limit): taking the 20 lowest non-zero " \
           "modes from the sparse solver instead (--modes 20," in err
    assert "summed the 20 lowest non-zero modes of 1638; solver sparse" in err
    assert nmd.read_text().count("\nmode ") == 20
    # Within the budget the dense path still gives every mode.
    code, _, err = run_cli(["enm", IEP, "--nmd", nmd, "--memory-limit", "1G", "-o", table])
    assert code == 0 and "summed every non-zero mode (1638); solver dense" in err
    # --save-modes saves what the table sums: refused, with the way out.
    code, out, err = run_cli(["enm", IEP, "--save-modes", tmp_path / "v.npy",
                              "--memory-limit", "30M", "-o", table])
    assert code == 2 and not (tmp_path / "v.npy").exists()
    assert err.splitlines()[-1].endswith(
        "the budget is 30.0 MiB (--memory-limit); --modes K saves the K lowest modes from the "
        "sparse solver")
    with pytest.raises(JobTooLarge, match="n_modes=K gives the K lowest modes' vectors"):
        enm.elastic_network(tolvanex.Structure(IEP).coords, keep_vectors=True,
                            memory_limit="30M")


def test_the_sparse_modes_are_announced_only_when_they_fit_and_are_twenty_for_every_view(
        tmp_path):
    """The fallback was announced ("taking the 10 lowest non-zero modes
    from the sparse solver instead"), then refused; and the table summed 10
    modes for --html, 20 for --nmd and 1 for --mode-trajectory."""
    tables = {}
    for option, name in (("--nmd", "m.nmd"), ("--mode-trajectory", "t.pdb")):
        table = tmp_path / f"{name}.csv"
        code, _, err = run_cli(["enm", IEP, option, tmp_path / name, "--memory-limit", "30M",
                                "-o", table])
        assert code == 0, err
        assert "(--modes 20, as many as an NMD file holds, whichever views are asked)" in err
        assert "summed the 20 lowest non-zero modes of 1638; solver sparse" in err
        tables[option] = table.read_text()
    assert tables["--nmd"] == tables["--mode-trajectory"]
    # The page's correlations make the sparse modes larger than the dense
    # path: neither fits, one refusal with both estimates, nothing announced.
    code, out, err = run_cli(["enm", IEP, "--html", tmp_path / "v.html", "--memory-limit",
                              "30M", "-o", tmp_path / "v.csv"])
    assert code == 2 and "taking" not in err and not (tmp_path / "v.csv").exists()
    assert re.search(r"^tolvanex enm: error: too large for this machine: every eigenvector \(the "
                     r"dense ANM of 548 nodes\) needs about 47\.9 MiB, and the 20 lowest "
                     r"non-zero modes from the sparse solver \(--modes 20\) at least [0-9.]+ "
                     r"MiB; the budget is 30\.0 MiB \(--memory-limit\)$", err.splitlines()[-1])
    code, out, err = run_cli(["enm", IEP, "--html", tmp_path / "v.html", "--memory-limit",
                              "47M", "-o", tmp_path / "v.csv"])
    assert code == 2 and "taking" not in err
    assert re.search(r"needs about 47\.9 MiB, and the 20 .* \(--modes 20\) about [0-9.]+ MiB; "
                     r"the budget is 47\.0 MiB", err.splitlines()[-1])


@pytest.mark.parametrize("fit", [
    lambda codes, limit: tolvanex.direct_information(codes, memory_limit=limit),
    lambda codes, limit: tolvanex.plm_fit(codes, memory_limit=limit),
    lambda codes, limit: tolvanex.plm_couplings(codes, memory_limit=limit),
    lambda codes, limit: tolvanex.analysis.direct_scores("di", codes, q=21, m=20,
                                                         memory_limit=limit),
], ids=["direct_information", "plm_fit", "plm_couplings", "direct_scores"])
def test_the_coupling_models_read_their_limit_by_the_same_grammar(fit):
    """These took bytes: memory_limit=4 refused every model as 4 bytes."""
    codes = np.random.default_rng(5).integers(0, 21, (40, 6)).astype(np.int32)
    assert fit(codes, 4) is not None and fit(codes, 0) is not None  # 4 GiB; 0: no limit
    with pytest.raises(MemoryError, match="needs about"):
        fit(codes, "1K")
    with pytest.raises(ValueError, match="^memory_limit: a size such as 4G"):
        fit(codes, "4 X")


def test_sizes_are_worded_as_the_library_words_them():
    rows = [line.split("\t") for line in WORDS_FILE.read_text().splitlines()
            if line.strip() and not line.startswith("#")][1:]
    assert len(rows) > 5
    for bytes_, text in rows:
        assert format_size(int(bytes_)) == text


@pytest.mark.parametrize("fit, shape, need", [
    (lambda codes: tolvanex.direct_information(codes, memory_limit="1G"), (20, 800), "1.9 GiB"),
    (lambda codes: tolvanex.analysis.direct_scores("di", codes, q=21, m=20, memory_limit="1G"),
     (20, 800), "1.9 GiB"),
    (lambda codes: tolvanex.plm_fit(codes, memory_limit="1G"), (300, 800), "9.5 GiB"),
    (lambda codes: tolvanex.plm_couplings(codes, memory_limit="1G"), (300, 800), "9.5 GiB"),
    (lambda codes: tolvanex.analysis.direct_scores("plm", codes, q=21, m=20,
                                                   memory_limit="1G"), (300, 800), "9.5 GiB"),
], ids=["direct_information", "direct_scores di", "plm_fit", "plm_couplings",
        "direct_scores plm"])
def test_a_coupling_model_over_its_limit_states_both_sizes_in_binary_units(fit, shape, need):
    """The models' refusals said "needs about 10.2 GB, over the limit of 1.07
    GB" for a limit read as 1 GiB: decimal words for binary sizes. 16000^2
    doubles of DI are 1.9 GiB; PLM's 9 vectors of 800 columns, 9.5 GiB."""
    with pytest.raises(MemoryError,
                       match=rf"needs about {need}(, over the limit of|; the budget is) 1\.0 GiB"):
        fit(np.zeros(shape, dtype=np.int32))


def test_the_lowest_modes_state_their_own_peak_not_the_inverse_s():
    """The modes path never forms the selected inverse, yet it stated that
    path's estimate (the 20,000-residue ANM: 5.17 GiB for a job that peaks
    at 2.62): now the factor beside the Lanczos basis, both alive at once."""
    grid = np.stack(np.meshgrid(*[np.arange(10)] * 3, indexing="ij"), -1).reshape(-1, 3)
    xyz = grid * 4.93 + np.random.default_rng(3).uniform(-1.0, 1.0, grid.shape)
    every = enm.elastic_network(xyz, solver="sparse", memory_limit="2G")
    modes = enm.elastic_network(xyz, solver="sparse", n_modes=20, memory_limit="2G")
    pairs = sn.contact_pairs(xyz, 15.0)
    with sn.SparseNetwork("anm", xyz, pairs.first, pairs.second,
                          np.ones(len(pairs.first))) as net:
        factor = net.factor_bytes
    basis = (320 + 1) * 3000 * 8  # the Lanczos vectors of 20 modes: max(4k, k + 300) + 1
    assert factor + basis < modes.memory < 0.85 * every.memory
