"""The asymmetric pseudo-likelihood: one column's objective against a plain
transcription and its gradient against central differences, its penalty
against the symmetric objective, the same bits on any thread count and any
split of the columns, the planted pairs of a synthetic alignment found, and
the refusal over the budget."""

import importlib.util

import numpy as np
import pytest

import tolvanex
from tolvanex._bindings import plm as potts
from tolvanex._bindings import plm_asymmetric as asym
from tolvanex.analysis.coevolution import average_product_correction
from tolvanex.errors import JobTooLarge

from conftest import REPO, same_bits


def column_objective_by_hand(codes, w, r, h, J, lambda_h, lambda_j):
    """f_r as written: sum_n w_n (log sum_c exp z(c) - z(x_r)) + penalties,
    z(a) = h(a) + sum_{j != r} J[j, a, x_j]."""
    nrow, ncol = codes.shape
    f = 0.0
    for n in range(nrow):
        z = h.copy()
        for j in range(ncol):
            if j != r:
                z = z + J[j, :, codes[n, j]]
        f += w[n] * (np.log(np.sum(np.exp(z))) - z[codes[n, r]])
    others = [j for j in range(ncol) if j != r]
    return f + lambda_h * np.sum(h ** 2) + lambda_j * np.sum(J[others] ** 2)


@pytest.fixture(scope="module")
def small():
    rng = np.random.default_rng(5)
    codes = rng.integers(0, 3, (14, 4))
    w = rng.uniform(0.2, 1.5, 14)
    w[3] = 0.0
    return codes, w, rng.normal(0, 0.4, 3), rng.normal(0, 0.3, (4, 3, 3))


@pytest.mark.parametrize("r", [0, 2, 3])
def test_column_objective_and_gradient_against_transcription(small, r):
    codes, w, h, J = small
    f, gh, gj = asym.plm_column_objective(codes, r, h, J, q=3, weights=w, lambda_h=0.07,
                                          lambda_j=0.3)
    assert f == pytest.approx(column_objective_by_hand(codes, w, r, h, J, 0.07, 0.3), rel=1e-13)
    assert not gj[r].any()      # the column's own block is not a parameter
    eps = 1e-6
    for k in range(3):
        d = np.zeros(3)
        d[k] = eps
        fd = (column_objective_by_hand(codes, w, r, h + d, J, 0.07, 0.3)
              - column_objective_by_hand(codes, w, r, h - d, J, 0.07, 0.3)) / (2 * eps)
        assert gh[k] == pytest.approx(fd, rel=1e-6, abs=1e-8)
    for j in (c for c in range(4) if c != r):
        for a in range(3):
            for b in range(3):
                d = np.zeros_like(J)
                d[j, a, b] = eps
                fd = (column_objective_by_hand(codes, w, r, h, J + d, 0.07, 0.3)
                      - column_objective_by_hand(codes, w, r, h, J - d, 0.07, 0.3)) / (2 * eps)
                assert gj[j, a, b] == pytest.approx(fd, rel=1e-6, abs=1e-8)


def test_half_penalty_sums_to_the_symmetric_objective(small):
    # The default lambda_j of one direction is half the symmetric fit's:
    # with J_jr = J_rj^T the columns' objectives add up to the symmetric one.
    codes, w, _, _ = small
    rng = np.random.default_rng(8)
    ncol, q = 4, 3
    x = rng.normal(0, 0.3, potts.parameter_count(ncol, q))
    h = x[:ncol * q].reshape(ncol, q)
    J = np.zeros((ncol, ncol, q, q))
    at = ncol * q
    for i in range(ncol):
        for j in range(i + 1, ncol):
            J[i, j] = x[at:at + q * q].reshape(q, q).T
            J[j, i] = J[i, j].T
            at += q * q
    lam = asym.default_lambda_j(ncol, q)
    assert lam == potts.default_lambda_j(ncol, q) / 2
    total = sum(asym.plm_column_objective(codes, r, h[r], J[r], q=q, weights=w, lambda_j=lam)[0]
                for r in range(ncol))
    symmetric = potts.plm_objective(codes, x, q=q, weights=w, lambda_j=2 * lam)[0]
    assert total == pytest.approx(symmetric, rel=1e-12)


def scores_by_hand(part, gap):
    """(J_ij + J_ji^T) / 2 of every pair, zero-sum gauged, norm without gap."""
    ncol = part.couplings.shape[1]
    out = np.zeros((ncol, ncol))
    for i in range(ncol):
        for j in range(i + 1, ncol):
            blk = (part.couplings[i, j] + part.couplings[j, i].T) / 2
            g = blk - blk.mean(1, keepdims=True) - blk.mean(0, keepdims=True) + blk.mean()
            g = np.delete(np.delete(g, gap, 0), gap, 1)
            out[i, j] = out[j, i] = np.sqrt(np.sum(g ** 2))
    return out


def synthetic(rows, cols, seed):
    found = importlib.util.spec_from_file_location("plm_synthetic", REPO / "bench" / "plm_synthetic.py")
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module.alignment(rows, cols, seed=seed)


@pytest.fixture(scope="module")
def planted():
    return synthetic(400, 36, 2)


def test_same_bits_on_any_thread_count_and_column_split(planted):
    codes, _ = planted
    w = np.linspace(0.5, 1.0, codes.shape[0])
    fits = [potts.plm_fit(codes, weights=w, fit="asymmetric", threads=t, max_iterations=30)
            for t in (1, 2, 4)]
    for other in fits[1:]:
        assert same_bits(fits[0].scores, other.scores)
        assert same_bits(fits[0].fields, other.fields)
        assert same_bits(fits[0].objective, other.objective)
    # Two splits of the columns (one across the blocks of 16), scored range
    # by range: the whole fit's bits.
    whole = asym.plm_fit_columns(codes, 0, 36, weights=w, max_iterations=30, threads=4)
    for cut in (5, 17):
        a = asym.plm_fit_columns(codes, 0, cut, weights=w, max_iterations=30, threads=2)
        b = asym.plm_fit_columns(codes, cut, 36 - cut, weights=w, max_iterations=30)
        assert same_bits(np.concatenate([a.couplings, b.couplings]), whole.couplings)
        assert same_bits(np.concatenate([a.fields, b.fields]), whole.fields)
        scores = asym.plm_asymmetric_scores(a)
        asym.plm_asymmetric_scores(a, b, out=scores)
        asym.plm_asymmetric_scores(b, out=scores)
        assert same_bits(scores, fits[0].scores)
    assert same_bits(fits[0].fields, whole.fields)
    assert same_bits(fits[0].objective, sum(whole.objective.tolist()))
    np.testing.assert_allclose(fits[0].scores, scores_by_hand(whole, 20), rtol=1e-12, atol=1e-15)


def test_finds_the_planted_pairs(planted):
    codes, pairs = planted
    w, _ = tolvanex.sequence_weights(codes, 0.8)
    fit = potts.plm_fit(codes, weights=w, fit="asymmetric")
    assert fit.converged
    apc = average_product_correction(fit.scores)
    upper = np.where(np.triu(np.ones_like(apc, dtype=bool), 1), apc, -np.inf)
    top = np.argsort(-upper, axis=None)[:len(pairs)]
    found = {tuple(int(c) for c in np.unravel_index(k, upper.shape)) for k in top}
    assert found == {tuple(sorted(p)) for p in pairs}


def test_each_column_meets_the_stopping_rule(planted):
    codes, _ = planted
    part = asym.plm_fit_columns(codes, 7, 2)
    for k, r in enumerate((7, 8)):
        counts = np.bincount(codes[:, r], minlength=21).astype(float)
        start = np.log((counts + 1 / 21) / (codes.shape[0] + 1))
        start -= start.mean()
        zero = np.zeros((codes.shape[1], 21, 21))
        g0 = asym.plm_column_objective(codes, r, start, zero, lambda_j=part.lambda_j)
        f, gh, gj = asym.plm_column_objective(codes, r, part.fields[k], part.couplings[k],
                                              lambda_j=part.lambda_j)
        assert part.converged[k] and f == part.objective[k]
        norm = np.sqrt(np.sum(gh ** 2) + np.sum(gj ** 2))
        assert norm == pytest.approx(part.gradient_norm[k], rel=1e-12)
        assert norm <= 1e-3 * np.sqrt(np.sum(g0[1] ** 2) + np.sum(g0[2] ** 2))


def test_refused_over_the_budget_with_the_estimate(planted):
    codes, _ = planted
    need = asym.plm_asymmetric_memory(*codes.shape, threads=2)
    with pytest.raises(JobTooLarge, match="asymmetric pseudo-likelihood fit of 36 columns") as err:
        potts.plm_fit(codes, fit="asymmetric", threads=2, memory_limit=f"{need // 2}B")
    assert err.value.need == need
    # The symmetric fit at the long end needs the L^2 vectors; this one not.
    assert asym.plm_asymmetric_memory(5000, 2000, threads=4) < potts.plm_memory(5000, 2000) / 10


def test_progress_after_each_block_of_columns_and_stop(planted):
    codes, _ = planted
    seen = []
    asym.plm_fit_columns(codes, 2, 34, max_iterations=2,
                         progress=lambda stage, done, total: seen.append((stage, done, total)))
    assert seen == [("columns: 16 of 34 fitted", 16, 34), ("columns: 32 of 34 fitted", 32, 34),
                    ("columns: 34 of 34 fitted", 34, 34)]
    with pytest.raises(tolvanex.errors.Cancelled):
        potts.plm_fit(codes, fit="asymmetric", max_iterations=2,
                      progress=lambda stage, done, total: False)


@pytest.mark.parametrize("call, message", [
    (lambda c: potts.plm_fit(c, fit="both"), "fit: 'symmetric' or 'asymmetric'"),
    (lambda c: potts.plm_fit(c, fit="asymmetric", couplings=True), "couplings: the asymmetric"),
    (lambda c: asym.plm_fit_columns(c, 30, 7), "count"),
    (lambda c: asym.plm_column_objective(c, 36, np.zeros(21), np.zeros((36, 21, 21))), "column"),
])
def test_bad_arguments(planted, call, message):
    with pytest.raises(ValueError, match=message):
        call(planted[0])


def test_the_r_package_bits_are_current():
    """The bits the R tests expect of the asymmetric fit
    (r/tests/testthat/plm-asymmetric-bits.txt): the first 60 sequences and
    16 columns of the kinase alignment, as plm-bits.txt holds them."""
    import os
    bits = REPO / "r" / "tests" / "testthat" / "plm-asymmetric-bits.txt"
    codes = tolvanex.io.load_alignment(REPO / "data" / "Pkinase_uniprot20k_hits.fasta")
    small = np.asfortranarray(codes.encode("protein").codes[:60, :16])
    result = tolvanex.plm_couplings(small, fit="asymmetric")
    lines = ["# Expected results of plm_couplings(fit = \"asymmetric\"), for the R package's tests.",
             "# Written by python/tests/test_plm_asymmetric.py (TOLVANEX_WRITE_BITS=1 rewrites it)."]
    for name, values in (("scores", result.scores), ("apc", result.apc),
                         ("fields", result.fields), ("objective", [result.objective])):
        flat = np.asarray(values, dtype=np.float64).reshape(-1, order="F")
        lines.append(f"kinase {name} d {flat.size} "
                     + " ".join(f"{v:016x}" for v in flat.view(np.uint64)))
    lines.append(f"kinase iterations i 1 {result.iterations}")
    text = "\n".join(lines) + "\n"
    if os.environ.get("TOLVANEX_WRITE_BITS") == "1":
        bits.write_text(text)
    assert bits.read_text() == text, "rewrite with TOLVANEX_WRITE_BITS=1 and commit"
