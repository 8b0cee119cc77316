"""Direct couplings: sequence weights, mean-field DI, OMES and SCA, against
ProDy's matrices of the kinase alignment (python/tests/data, written by
bench/dca_prody_fixtures.py) and against plain transcriptions."""

import os
from fractions import Fraction

import numpy as np
import pytest

import tolvanex
import tolvanex._bindings.library
from tolvanex._bindings import dca as dc

from conftest import REPO, run_cli, same_bits

KINASE = REPO / "data" / "Pkinase_uniprot20k_hits.fasta"
PRODY = REPO / "python" / "tests" / "data" / "dca_prody_kinase.npz"
BITS = REPO / "r" / "tests" / "testthat" / "dca-bits.txt"


@pytest.fixture(scope="module")
def kinase():
    alignment = tolvanex.io.load_alignment(KINASE)
    return alignment, alignment.encode("protein").codes


@pytest.fixture(scope="module")
def prody():
    stored = np.load(PRODY)
    out = {"weights": stored["weights"], "meff": float(stored["meff"])}
    for name in ("di", "omes", "sca"):
        upper = stored[name]
        n = int((np.sqrt(8 * upper.size + 1) - 1) / 2)
        full = np.zeros((n, n))
        full[np.triu_indices(n)] = upper
        out[name] = full + np.triu(full, 1).T
    return out


@pytest.fixture(scope="module")
def kinase_di(kinase):
    return dc.direct_information(kinase[1], jobs=-1)


def weights_by_hand(codes, threshold):
    """The rule as stated: itself, and every other sequence whose share of
    equal columns is above the threshold as written in decimal (exact
    fractions), every code a symbol."""
    codes = np.asarray(codes)
    n, length = codes.shape
    above = Fraction(str(threshold))
    similar = [1 + sum(Fraction(int((codes[r] == codes[s]).sum()), length) > above
                       for s in range(n) if s != r) for r in range(n)]
    return np.array([1.0 / k for k in similar])


# ------------------------------------------------------------------ weights

@pytest.mark.parametrize("threshold", [0.0, 0.3, 0.7, 0.8, 0.9, 1.0])
def test_weights_are_the_plain_rule_on_a_small_alignment(threshold):
    rng = np.random.default_rng(5)
    base = rng.integers(0, 21, 10)
    rows = [base.copy() for _ in range(40)]
    for k, row in enumerate(rows):  # 0..9 changed columns, gaps among them
        changed = rng.choice(10, size=k % 10, replace=False)
        row[changed] = rng.integers(0, 21, changed.size)
    codes = np.array(rows)
    w, meff = dc.sequence_weights(codes, threshold)
    assert same_bits(w, weights_by_hand(codes, threshold))
    total = 0.0
    for v in w:
        total += v
    assert meff == total


A, C, GAP = 0, 1, 20


@pytest.mark.parametrize("first, second, threshold, similar", [
    # A tie is not above, at every threshold: in doubles 3/10 < 1 - 0.7
    # (0.30000000000000004) once made exactly 70% count as above 0.7.
    ([A] * 10, [A] * 7 + [C] * 3, 0.7, False),
    ([A] * 10, [A] * 8 + [C] * 2, 0.8, False),
    ([A] * 20, [A] * 19 + [C], 0.95, False),
    ([A] * 100, [A] * 71 + [C] * 29, 0.7, True),
    ([A] * 10, [A] * 7 + [C] * 3, 0.69, True),
    # ProDy's calcMeff on the same pairs: a gap facing a gap is a match
    # (8 of 10 equal), a gap facing a residue a mismatch (7 of 10).
    ([A] * 6 + [GAP] * 4, [A] * 4 + [C] * 2 + [GAP] * 4, 0.75, True),
    ([A] * 7 + [GAP] * 3, [A] * 10, 0.75, False),
    ([GAP] * 9 + [A], [GAP] * 9 + [C], 0.85, True),
])
def test_weights_count_gaps_as_symbols_and_a_tie_is_not_above(first, second, threshold,
                                                               similar):
    weight = 0.5 if similar else 1.0
    assert dc.sequence_weights([first, second], threshold)[0].tolist() == [weight, weight]


def test_weights_report_their_blocks_and_stop_when_asked(kinase):
    _, codes = kinase  # 445 rows: 7 blocks of 64
    seen = []
    w, _ = dc.sequence_weights(codes, progress=lambda *report: seen.append(report))
    assert seen[-1] == ("sequence weights", 7.0, 7.0) and all(t == 7.0 for _, _, t in seen)
    assert same_bits(w, dc.sequence_weights(codes)[0])
    with pytest.raises(KeyboardInterrupt, match="sequence weights"):
        dc.sequence_weights(codes, progress=lambda *report: False)


def test_weights_and_meff_equal_prodys_on_the_kinase_alignment(kinase, prody):
    _, codes = kinase
    w, meff = dc.sequence_weights(codes)
    assert np.abs(w - prody["weights"]).max() == 0.0
    assert meff == pytest.approx(prody["meff"], abs=1e-12)
    for jobs in (2, 7):
        assert same_bits(dc.sequence_weights(codes, jobs=jobs)[0], w)


@pytest.mark.parametrize("call, message", [
    (lambda: dc.sequence_weights([[0, 1]], 1.5), "threshold"),
    (lambda: dc.sequence_weights([[0, 21]]), r"\[0, 21\)"),
    (lambda: dc.sequence_weights(np.zeros((0, 3), int)), "at least one"),
    (lambda: dc.direct_information([[0, 1], [1, 0]], weights=[1.0]), "2 weights"),
    (lambda: dc.direct_information([[0, 1], [1, 0]], pseudocount=0.0), "pseudocount"),
    (lambda: dc.omes([[0, 22]], shares=np.full((1, 21), 1 / 21)), r"\[0, 22\)"),
    (lambda: dc.omes([[0, 21]], shares=np.full((1, 21), 0.5)), "sum to"),
    (lambda: dc.sequence_weights([[0, 1]], jobs=0), "jobs"),
])
def test_bad_arguments_are_one_clear_value_error(call, message):
    with pytest.raises(ValueError, match=message):
        call()


# ------------------------------------------------------------------ scores vs ProDy

def test_direct_information_equals_prodys(kinase_di, prody):
    di = kinase_di
    assert np.abs(di - prody["di"]).max() < 1e-6
    assert same_bits(di, di.T) and not np.diagonal(di).any()


def test_omes_and_sca_equal_prodys(kinase, prody):
    alignment, codes = kinase
    ambiguous, shares = dc.protein_ambiguity(alignment.sequences, codes)
    assert (ambiguous == 21).sum() == 3  # the three X of the file
    assert np.abs(dc.omes(ambiguous, shares=shares) - prody["omes"]).max() < 1e-9
    assert np.abs(dc.sca(ambiguous, shares=shares) - prody["sca"]).max() < 1e-9


def test_the_thread_count_changes_no_bit(kinase):
    _, codes = kinase
    small = np.asfortranarray(codes[:, :60])
    for score in (dc.direct_information, dc.omes, dc.sca):
        one = score(small, jobs=1)
        assert same_bits(score(small, jobs=3), one), score.__name__
        assert same_bits(score(small, jobs=-1), one), score.__name__


def test_the_inverse_runs_on_one_openblas_thread_unless_lapack_jobs_asks(kinase):
    """The library fixes OpenBLAS at one thread around the inverse (the
    host's count restored after), whatever the host set; lapack_jobs = k
    is the host's own count for the call."""
    threads = tolvanex._bindings.library.openblas_thread_functions()
    if threads is None:
        pytest.skip("the BLAS in use is not OpenBLAS")
    get, put = threads
    small = np.asfortranarray(kinase[1][:, :60])
    before = get()
    try:
        put(1)
        on_one = dc.direct_information(small)
        put(3)
        for lapack_jobs, during in ((1, 1), (2, 2)):
            seen = []
            di = dc.direct_information(small, lapack_jobs=lapack_jobs, progress=lambda stage, *_:
                                       seen.append(get()) if stage.startswith("inv") else None)
            assert set(seen) == {during} and get() == 3
            if lapack_jobs == 1:
                assert same_bits(di, on_one)
    finally:
        put(before)


def test_omes_and_sca_are_their_formulas_on_a_small_alignment():
    rng = np.random.default_rng(2)
    q = 4
    codes = rng.integers(0, q, (30, 5))
    codes[:, 1] = np.where(rng.random(30) < 0.7, codes[:, 0], codes[:, 1])
    background = np.array([0.1, 0.2, 0.3, 0.0])  # the last state takes no part
    n = len(codes)
    f = np.array([[np.mean(codes[:, i] == a) for a in range(q)] for i in range(5)])
    with np.errstate(divide="ignore", invalid="ignore"):
        phi = np.where((f > 0) & (f < 1) & (background > 0),
                       np.log(f * (1 - background) / ((1 - f) * background)), 0.0)
    norm = np.linalg.norm(phi * f, axis=1, keepdims=True)
    u = phi * f / np.where(norm > 0, norm, 1.0)  # a column without weighted states: 0
    for i in range(5):
        for j in range(5):
            fij = np.array([[np.mean((codes[:, i] == a) & (codes[:, j] == b)) for b in range(q)]
                            for a in range(q)])
            e = np.outer(f[i], f[j])
            want_omes = 0.0 if i == j else n * ((fij - e)[e > 0] ** 2 / e[e > 0]).sum()
            want_sca = abs((phi[i] * u[i]) @ (fij - e) @ (phi[j] * u[j]))
            assert dc.omes(codes, q=q)[i, j] == pytest.approx(want_omes, rel=1e-12, abs=1e-12)
            assert dc.sca(codes, q=q, background=background)[i, j] == \
                pytest.approx(want_sca, rel=1e-12, abs=1e-14)


# ------------------------------------------------------------------ memory and progress

def test_a_model_over_the_memory_limit_is_refused_with_its_estimate(kinase):
    _, codes = kinase
    need = dc.mean_field_memory(*codes.shape)
    assert need == 8 * (259 * 20) ** 2 + 8 * 259 * 21 + 8 * 445
    with pytest.raises(tolvanex.errors.JobTooLarge,
                       match=r"needs about 204\.8 MiB; the budget is 95\.4 MiB") as refused:
        dc.direct_information(codes, memory_limit="1e8B")
    assert refused.value.need == need and refused.value.budget.bytes == 10**8
    assert dc.mean_field_memory(1000, 800) == pytest.approx(16000**2 * 8, rel=1e-3)


def test_progress_reports_and_stops(kinase):
    _, codes = kinase
    small = np.asfortranarray(codes[:, :30])
    seen = []
    dc.direct_information(small, progress=lambda *report: seen.append(report))
    assert {"pair frequencies", "direct information"} <= {stage for stage, _, _ in seen}
    # The inverse names its size and reports while LAPACK runs (seconds so
    # far, no total), then its end; a stop asked there is honoured.
    inverse = [(done, total) for stage, done, total in seen
               if stage == "inverting the correlations (600 x 600)"]
    assert inverse[0] == (0.0, 0.0) and inverse[-1] == (1.0, 1.0)
    assert all(total == 0.0 for _, total in inverse[:-1])
    with pytest.raises(KeyboardInterrupt, match="cancelled"):
        dc.direct_information(small, progress=lambda stage, done, total: False)
    with pytest.raises(KeyboardInterrupt, match="inverting"):
        dc.direct_information(small, progress=lambda stage, *_: not stage.startswith("inv"))


# ------------------------------------------------------------------ R's expected bits

def _hex(values):
    return " ".join(f"{v:016x}" for v in np.asarray(values, dtype=np.float64).view(np.uint64))


def test_the_r_package_bits_are_current(kinase):
    """The bits the R tests expect (r/tests/testthat/dca-bits.txt) are the
    Python package's on the same codes."""
    _, codes = kinase
    rows, cols = slice(0, 80), slice(0, 24)
    small = np.asfortranarray(codes[rows, cols])
    lines = ["# Expected results of the direct-coupling functions, for the R package's tests.",
             "# Written by python/tests/test_direct_coupling.py (TOLVANEX_WRITE_BITS=1 rewrites it).",
             "# DI with OpenBLAS on one thread (the default)."]

    def put(item, array, values, kind="d"):
        flat = np.asarray(values).reshape(-1, order="F")
        text = " ".join(str(int(v)) for v in flat) if kind == "i" else _hex(flat)
        lines.append(f"{item} {array} {kind} {flat.size} {text}")

    put("kinase", "codes", small, "i")
    put("kinase", "shape", small.shape, "i")
    w, meff = dc.sequence_weights(small, 0.8)
    put("kinase", "weights", w)
    put("kinase", "meff", [meff])
    put("kinase", "di", dc.direct_information(small))
    put("kinase", "omes", dc.omes(small))
    put("kinase", "sca", dc.sca(small))
    text = "\n".join(lines) + "\n"
    if os.environ.get("TOLVANEX_WRITE_BITS") == "1":
        BITS.write_text(text)
    assert BITS.read_text() == text, "rewrite with TOLVANEX_WRITE_BITS=1 and commit"


# ------------------------------------------------------------------ the command line

STRUCTURE = REPO / "data" / "1iep.pdb"


@pytest.mark.parametrize("method, row", [
    # ProDy's matrices, ranked and evaluated the same way, give these rows.
    ("di", "DI 0.500 0.417 0.273 0.190"),
    ("omes", "OMES 0.167 0.146 0.116 0.087"),
    ("sca", "SCA 0.417 0.250 0.149 0.103"),
])
def test_the_command_line_precision_rows(method, row, tmp_path, kinase_di):
    out_file = tmp_path / "scores.npy"
    code, out, err = run_cli(["mi", KINASE, "--method", method, "--structure", STRUCTURE,
                              "--top", "0", "-o", out_file])
    assert code == 0, err
    rows = [" ".join(line.split()[:5]) for line in out.splitlines()]
    assert row in rows
    assert same_bits(np.load(out_file), kinase_di if method == "di" else _api(method))


def _api(method):
    alignment = tolvanex.io.load_alignment(KINASE)
    codes = alignment.encode().codes
    ambiguous, shares = tolvanex.protein_ambiguity(alignment.sequences, codes)
    return (tolvanex.omes if method == "omes" else tolvanex.sca)(ambiguous, shares=shares)


def test_weights_written_and_read_back_give_the_same_scores(tmp_path):
    saved, first, second = tmp_path / "w.tsv", tmp_path / "a.npy", tmp_path / "b.npy"
    code, _, err = run_cli(["mi", KINASE, "--method", "di", "--max-identity", "0.9", "--min-occupancy", "0.95",
                            "--save-weights", saved, "-o", first, "--top", "0"])
    assert code == 0, err
    lines = saved.read_text().splitlines()
    assert lines[0] == "name\tweight" and len(lines) == 1 + 306
    code, _, err = run_cli(["mi", KINASE, "--method", "di", "--max-identity", "0.9", "--min-occupancy", "0.95",
                            "--weights", saved, "-o", second, "--top", "0"])
    assert code == 0, err
    assert same_bits(np.load(first), np.load(second))
    # The file is checked against the sequences kept: count and names.
    code, _, err = run_cli(["mi", KINASE, "--method", "di", "--weights", saved])
    assert code == 2 and "306 weights for an alignment of 445 sequences" in err
    saved.write_text(saved.read_text().replace("tr|", "xx|", 1))
    code, _, err = run_cli(["mi", KINASE, "--method", "di", "--max-identity", "0.9", "--min-occupancy", "0.95",
                            "--weights", saved])
    assert code == 2 and "sequence 1 is 'xx|" in err


@pytest.mark.parametrize("extra, message", [
    (["--method", "di", "--memory-limit", "0.1"],
     "needs about 204.8 MiB; the budget is 102.4 MiB (--memory-limit)"),
    (["--method", "omes", "--weights", "w.tsv"], "--method omes is unweighted"),
    (["--method", "di", "--weights", "/no/such/w.tsv"], "error: weights file not found: /no/such"),
    (["--max-identity", "0.0001"], "1 sequence x 259 columns left by the filters"),
    (["--method", "sca", "--normalise", "joint"], "--normalise applies to the mutual"),
    (["--method", "di", "--pseudocount", "1"], "a fraction in (0, 1)"),
    (["--method", "sca", "--alphabet", "dna"], "needs the protein alphabet"),
])
def test_the_command_line_refuses_in_one_line(extra, message, tmp_path):
    code, out, err = run_cli(["mi", KINASE, "--top", "0", "-o", tmp_path / "x.npy"] + extra)
    assert code in (1, 2) and message in err and not out
    assert not (tmp_path / "x.npy").exists()
    assert len([line for line in err.splitlines() if "error" in line]) == 1


def test_the_command_line_ranks_the_pseudo_likelihood_scores(tmp_path):
    """--method plm: the analysis layer's plm_couplings scores, ranked and
    evaluated as the others (the fit itself is tested with it)."""
    out_file = tmp_path / "plm.npy"
    code, out, err = run_cli(["mi", KINASE, "--method", "plm", "--min-occupancy", "0.95",
                              "--top", "3", "-o", out_file])
    assert code == 0, err
    kept = tolvanex.analysis.refine(tolvanex.io.load_alignment(KINASE).encode().codes, 20,
                                    min_occupancy=0.95)
    codes = kept.apply(tolvanex.io.load_alignment(KINASE).encode().codes)
    expected = tolvanex.analysis.expand(tolvanex.plm_couplings(codes, threads=-1).scores,
                                        kept.columns, 259)
    assert same_bits(np.load(out_file), expected)
    assert "pseudo-likelihood fit" in err and "PLM" in out
