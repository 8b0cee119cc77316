"""Pseudo-likelihood Potts models: the objective against a plain
transcription, its gradient against central differences, the fit's
convergence, scores and bits on any thread count, the memory refusal and
bad arguments."""

import os

import numpy as np
import pytest

import tolvanex
from tolvanex._bindings import plm as potts

from conftest import REPO, same_bits

BITS = REPO / "r" / "tests" / "testthat" / "plm-bits.txt"


def unpack(x, ncol, q):
    """h (L, q) and the full J (L, L, q, q), J[j, i] = J[i, j].T, from the
    stated layout."""
    h = x[:ncol * q].reshape(ncol, q)
    J = np.zeros((ncol, ncol, q, q))
    at = ncol * q
    for i in range(ncol):
        for j in range(i + 1, ncol):
            block = x[at:at + q * q].reshape(q, q).T      # J_ij(a, b) at a + b q
            J[i, j], J[j, i] = block, block.T
            at += q * q
    return h, J


def objective_by_hand(codes, x, q, w, lambda_h, lambda_j):
    """-sum_n w_n sum_i log P(x_i^n | x_\\i^n) + lambda_h |h|^2 + lambda_j |J|^2
    (each pair once), as loops."""
    n, ncol = codes.shape
    h, J = unpack(x, ncol, q)
    f = 0.0
    for s in range(n):
        for i in range(ncol):
            z = h[i].copy()
            for j in range(ncol):
                if j != i:
                    z += J[i, j][:, codes[s, j]]
            f += w[s] * (np.log(np.sum(np.exp(z))) - z[codes[s, i]])
    pairs = sum(np.sum(J[i, j] ** 2) for i in range(ncol) for j in range(i + 1, ncol))
    return f + lambda_h * np.sum(h ** 2) + lambda_j * pairs


def scores_by_hand(couplings, ncol, gap):
    """Zero-sum gauge of each block, then the Frobenius norm without the gap."""
    out = np.zeros((ncol, ncol))
    p = 0
    for i in range(ncol):
        for j in range(i + 1, ncol):
            J = couplings[p]
            g = J - J.mean(1, keepdims=True) - J.mean(0, keepdims=True) + J.mean()
            keep = [a for a in range(J.shape[0]) if a != gap]
            out[i, j] = out[j, i] = np.sqrt(np.sum(g[np.ix_(keep, keep)] ** 2))
            p += 1
    return out


@pytest.fixture(scope="module")
def small():
    rng = np.random.default_rng(7)
    codes = rng.integers(0, 4, (30, 6))
    x = rng.normal(0.0, 0.3, potts.parameter_count(6, 4))
    w = rng.uniform(0.2, 1.0, 30)
    w[3] = 0.0                                   # a sequence that takes no part
    return codes, x, w


@pytest.mark.parametrize("q, lambda_h, lambda_j", [(4, 0.01, 0.7), (4, 0.0, 0.0), (21, 0.3, 2.0)])
def test_objective_is_the_stated_sum(small, q, lambda_h, lambda_j):
    codes, _, w = small
    rng = np.random.default_rng(q)
    if q == 21:
        codes = rng.integers(0, 21, (12, 4))
        w = rng.uniform(0.1, 1.0, 12)
    x = rng.normal(0.0, 0.3, potts.parameter_count(codes.shape[1], q))
    f, _ = potts.plm_objective(codes, x, q=q, weights=w, lambda_h=lambda_h, lambda_j=lambda_j)
    assert f == pytest.approx(objective_by_hand(codes, x, q, w, lambda_h, lambda_j), rel=1e-13)


def test_gradient_matches_central_differences(small):
    codes, x, w = small
    _, g = potts.plm_objective(codes, x, q=4, weights=w, lambda_h=0.05, lambda_j=0.4)
    step = 1e-5
    fd = np.empty_like(x)
    for k in range(x.size):
        e = np.zeros_like(x)
        e[k] = step
        up = potts.plm_objective(codes, x + e, q=4, weights=w, lambda_h=0.05, lambda_j=0.4)[0]
        down = potts.plm_objective(codes, x - e, q=4, weights=w, lambda_h=0.05, lambda_j=0.4)[0]
        fd[k] = (up - down) / (2 * step)
    np.testing.assert_allclose(g, fd, rtol=1e-6, atol=1e-7)


def test_zero_weights_are_the_sequences_left_out(small):
    codes, x, w = small
    kept = w != 0
    whole = potts.plm_objective(codes, x, q=4, weights=w)
    part = potts.plm_objective(codes[kept], x, q=4, weights=w[kept])
    assert same_bits(whole[0], part[0]) and same_bits(whole[1], part[1])


@pytest.fixture(scope="module")
def planted():
    """An alignment with two coupled pairs of columns among noise."""
    rng = np.random.default_rng(3)
    codes = rng.integers(0, 21, (300, 24))
    codes[:, 17] = (codes[:, 4] + rng.integers(0, 2, 300)) % 20
    codes[:, 20] = codes[:, 9]
    codes[rng.random(codes.shape) < 0.05] = 20                  # gaps
    return codes


def test_fit_converges_and_finds_the_coupled_pairs(planted):
    result = tolvanex.plm_couplings(planted, couplings=True)
    assert result.converged
    # The stated stopping rule, checked at the fitted parameters: the
    # gradient there is the one reported, below tolerance times the start's.
    ncol, q = planted.shape[1], 21
    x = np.concatenate([result.fields.ravel(), result.couplings.transpose(0, 2, 1).ravel()])
    f, g = potts.plm_objective(planted, x, weights=result.weights, lambda_j=result.lambda_j)
    counts = np.array([np.bincount(planted[:, i], result.weights, q) for i in range(ncol)])
    freq = (counts + 1 / q) / (result.meff + 1)
    start = np.zeros_like(x)
    start[:ncol * q] = (np.log(freq) - np.log(freq).mean(1, keepdims=True)).ravel()
    g0 = potts.plm_objective(planted, start, weights=result.weights,
                             lambda_j=result.lambda_j)[1]
    assert f == result.objective
    assert np.linalg.norm(g) == pytest.approx(result.gradient_norm, rel=1e-12)
    assert result.gradient_norm <= potts.TOLERANCE * np.linalg.norm(g0)
    np.testing.assert_allclose(result.scores, scores_by_hand(result.couplings, ncol, 20),
                               rtol=1e-12, atol=1e-15)
    upper = np.where(np.triu(np.ones_like(result.apc, dtype=bool), 1), result.apc, -np.inf)
    first, second = np.argsort(-upper, axis=None)[:2]
    found = {tuple(int(c) for c in np.unravel_index(k, upper.shape)) for k in (first, second)}
    assert found == {(4, 17), (9, 20)}


def test_same_bits_on_any_thread_count(planted):
    fits = [potts.plm_fit(planted, weights=np.linspace(0.5, 1.0, 300), threads=t,
                          couplings=True, max_iterations=25) for t in (1, 2, 15)]
    for other in fits[1:]:
        assert same_bits(fits[0].scores, other.scores)
        assert same_bits(fits[0].fields, other.fields)
        assert same_bits(fits[0].couplings, other.couplings)
        assert same_bits(fits[0].objective, other.objective)
        assert fits[0].iterations == other.iterations


def test_progress_reports_and_stops(planted):
    seen = []
    potts.plm_fit(planted[:, :8], max_iterations=3, tolerance=1e-12,
                  progress=lambda stage, done, total: seen.append((stage, done, total)))
    assert [(d, t) for _, d, t in seen] == [(1, 3), (2, 3), (3, 3)]
    assert seen[0][0].startswith("iteration 1: objective ")
    with pytest.raises(KeyboardInterrupt, match="cancelled"):
        potts.plm_fit(planted[:, :8], progress=lambda *_: False)


def test_memory_refused_before_the_fit():
    need = potts.plm_memory(300, 800)
    params = potts.parameter_count(800)
    assert need >= 9 * params * 8                  # nine parameter vectors with three pairs
    assert need == pytest.approx(9 * params * 8, rel=0.01)
    codes = np.zeros((300, 800), dtype=np.int32)
    with pytest.raises(tolvanex.errors.JobTooLarge,
                       match=r"needs about 9.5 GiB; the budget is 953.7 MiB") as refused:
        potts.plm_fit(codes, memory_limit="1e9B")
    assert refused.value.need == need
    # With the default limit (the memory available) a fit of 6000 columns
    # (some 900 GB) is refused at once.
    with pytest.raises(tolvanex.errors.JobTooLarge, match="the budget is"):
        potts.plm_fit(np.zeros((2, 6000), dtype=np.int32))


@pytest.mark.parametrize("change, message", [
    (dict(codes=[[0, 21]]), r"codes must lie in \[0, 21\)"),
    (dict(q=1), "q: must be at least 2"),
    (dict(weights=[1.0, -1.0]), "weights: finite, non-negative"),
    (dict(weights=[1.0]), "2 weights"),
    (dict(lambda_j=float("nan")), "lambda_j must be finite"),
    (dict(lambda_h=-1.0), "lambda_h must be finite and >= 0"),
    (dict(tolerance=0.0), "tolerance must be finite and > 0"),
    (dict(max_iterations=-1), "max_iterations: must be at least 0"),
    (dict(history=0), r"history must be in \[1, 64\]"),
    (dict(gap=21), "gap: must be at most 20"),
    (dict(threads=0), "threads: a positive thread count"),
    (dict(memory_limit=-5), "memory_limit: a size such as"),
])
def test_bad_arguments(change, message):
    args = dict(codes=[[0, 1], [2, 3]])
    args.update(change)
    codes = args.pop("codes")
    with pytest.raises(ValueError, match=message):
        potts.plm_fit(codes, **args)


def test_plm_couplings_needs_two_columns():
    with pytest.raises(ValueError, match="at least two columns"):
        tolvanex.plm_couplings([[0], [1]])


def test_the_r_package_bits_are_current():
    """The bits the R tests expect (r/tests/testthat/plm-bits.txt): a fit of
    the first 60 sequences and 16 columns of the kinase alignment."""
    codes = tolvanex.io.load_alignment(REPO / "data" / "Pkinase_uniprot20k_hits.fasta")
    small = np.asfortranarray(codes.encode("protein").codes[:60, :16])
    result = tolvanex.plm_couplings(small)
    lines = ["# Expected results of plm_couplings, for the R package's tests.",
             "# Written by python/tests/test_pseudo_likelihood.py (TOLVANEX_WRITE_BITS=1 "
             "rewrites it)."]

    def put(array, values, kind="d"):
        flat = np.asarray(values).reshape(-1, order="F")
        text = " ".join(str(int(v)) for v in flat) if kind == "i" else " ".join(
            f"{v:016x}" for v in np.asarray(flat, dtype=np.float64).view(np.uint64))
        lines.append(f"kinase {array} {kind} {flat.size} {text}")

    put("codes", small, "i")
    put("shape", small.shape, "i")
    put("scores", result.scores)
    put("apc", result.apc)
    put("fields", result.fields)
    put("objective", [result.objective])
    put("iterations", [result.iterations], "i")
    text = "\n".join(lines) + "\n"
    if os.environ.get("TOLVANEX_WRITE_BITS") == "1":
        BITS.write_text(text)
    assert BITS.read_text() == text, "rewrite with TOLVANEX_WRITE_BITS=1 and commit"
