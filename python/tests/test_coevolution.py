"""Coevolution analysis: precision against contacts, the filters, the
corrections and normalisations and the family match, each against a hand
count or a plain loop; the table of bits the R package's tests read."""

import os
from fractions import Fraction

import numpy as np
import pytest

import tolvanex
import tolvanex.analysis
import tolvanex.io
from conftest import REPO, run_cli, same_bits

DATA = REPO / "data"
UBIQUITIN = "MQIFVKTLTGKTITLEVEPSDTIENVKAKIQDKEGIPPDQQRLIFAGKQLEDGRTLSDYNIQKESTLHLVLRLRGG"


def test_precision_counts_contacts_among_the_top_ranked_pairs():
    # Seven residues: numbers 10..13 then 30..32 (an unmodelled stretch
    # between), mapped from alignment columns 0, 1, 2, 4, 5, 6, 7 (column 3 is
    # an insertion). Every residue is far from every other except two pairs.
    numbers = [10, 11, 12, 13, 30, 31, 32]
    xyz = np.array([[40.0 * k, 0.0, 0.0] for k in range(7)])
    xyz[4] = xyz[0] + [0.0, 7.9, 0.0]  # residues 10 and 30: in contact
    xyz[6] = xyz[1] + [0.0, 0.0, 8.1]  # residues 11 and 32: just out of contact
    xyz[5] = xyz[2] + [4.0, 4.0, 4.0]  # residues 12 and 31: in contact (6.9 A)
    columns = {0: 0, 1: 1, 2: 2, 4: 3, 5: 4, 6: 5, 7: 6}
    i, j = tolvanex.mapped_pairs(columns, numbers, 6)
    # Pairs 6+ apart by residue number: every pair across the unmodelled
    # stretch (4 x 3 = 12), none within 10..13 or within 30..32.
    assert sorted(zip(i.tolist(), j.tolist())) == [(a, b) for a in (0, 1, 2, 4)
                                                   for b in (5, 6, 7)]
    contact = tolvanex.pairs_in_contact(xyz, columns, i, j, 8.0)
    close = {(a, b) for a, b, c in zip(i.tolist(), j.tolist(), contact) if c}
    assert close == {(0, 5), (2, 6)}
    scores = np.zeros((8, 8))
    ranking = {(0, 5): 9.0, (1, 7): 8.0, (2, 6): 7.0, (4, 5): 7.0, (0, 7): np.nan}
    for (a, b), value in ranking.items():
        scores[a, b] = scores[b, a] = value
    values = scores[i, j]
    # Ranked: (0,5) hit, (1,7) miss, then the tie (2,6) hit before (4,5) miss
    # (pair order), then seven zeros, all misses; the NaN pair is never ranked.
    assert tolvanex.precision_at(values, contact, [1, 2, 3, 4, 11, 20]).tolist() == \
        [1.0, 0.5, 2 / 3, 0.5, 2 / 11, 2 / 11]
    assert np.isnan(tolvanex.precision_at(np.full(3, np.nan), np.ones(3, bool), [1])[0])
    assert tolvanex.depth_counts(242) == [24, 48, 121, 242] and tolvanex.depth_counts(7) == [1, 1, 3, 7]


def test_identity_filter_keeps_one_of_each_group_of_close_sequences():
    base = "ACDEFGHIKL"
    sequences = [base,
                 "ACDEFGHIKM",            # 90% identical to the first
                 "MNPQRSTVWY",            # unrelated
                 "MNPQR-----",            # identical to the third where both have residues
                 "----------",            # no residues: identical to none
                 "ACDEFWWWWW"]            # 50% identical to the first
    codes = tolvanex.encode(sequences)
    for threshold, kept in [(0.95, [1, 1, 1, 0, 1, 1]), (0.85, [1, 0, 1, 0, 1, 1]),
                            (0.4, [1, 0, 1, 0, 1, 0]), (1.0, [1, 1, 1, 1, 1, 1])]:
        assert tolvanex.identity_filter(codes, threshold).astype(int).tolist() == kept, threshold
    # Against a direct count, one sequence at a time, on the shipped
    # alignment (445 rows: the filter's blocks of 256 rows meet in it).
    rng = np.random.default_rng(5)
    codes = tolvanex.encode(tolvanex.read_alignment(DATA / "Pkinase_uniprot20k_hits.fasta")[1])
    sample = codes[rng.permutation(len(codes))]
    kept = tolvanex.identity_filter(sample, 0.6)
    chosen = []
    for row in sample:
        residue = row < 20
        close = False
        for other in chosen:
            both = residue & (other < 20)
            close |= both.any() and (row[both] == other[both]).mean() > 0.6
        if not close:
            chosen.append(row)
    assert kept.sum() == len(chosen) and (sample[kept] == np.array(chosen)).all()


def test_a_short_local_match_is_not_a_family_match():
    rng = np.random.default_rng(3)
    structure = tolvanex.Structure(DATA / "1ubq.pdb")
    noise = lambda k: "".join(rng.choice(list(tolvanex.AMINO_ACIDS), size=k))
    full = [UBIQUITIN[:76]]
    part = [UBIQUITIN[:35] + noise(41), noise(76)]  # identical over 35 of 76 residues only
    match = tolvanex.closest_sequence(["full"], full, structure)
    assert match["name"] == "full" and match["identity"] == 1.0 and len(match["columns"]) == 76
    weak = tolvanex.closest_sequence(["part", "noise"], part, structure)
    assert weak[0] == "weak" and weak[1]["name"] == "part" and weak[1]["coverage"] < 0.8




# ---------------------------------------------------------------- scores beyond the raw four

KINASE = DATA / "Pkinase_uniprot20k_hits.fasta"
BITS = REPO / "r" / "tests" / "testthat" / "coevolution-bits.txt"
RNA = REPO / "r" / "tests" / "testthat" / "rna-fixture.fasta"


def kinase_codes(rows=slice(0, 60), columns=slice(0, 16)):
    codes = tolvanex.io.load_alignment(KINASE).encode().codes
    return np.asfortranarray(codes[rows, columns])


def raw_scores(codes, method, q=21, g=1):
    return tolvanex.mutual_information(codes, q, excluded=0 if method == "ormi" else g,
                                       method=method)


def means_by_hand(s):
    """Column means and the overall mean of the off-diagonal scores, as the
    corrections state them: plain loops in ascending order."""
    n = s.shape[0]
    sums = []
    for j in range(n):
        total = 0.0
        for k in range(n):
            total += 0.0 if k == j else float(s[k, j])
        sums.append(total)
    overall = 0.0
    for value in sums:
        overall += value
    return [value / (n - 1) for value in sums], overall / (n * (n - 1))


def apc_by_hand(s):
    means, mean = means_by_hand(s)
    return np.array([[np.nan if i == j else s[i, j] - means[i] * means[j] / mean
                      for j in range(len(s))] for i in range(len(s))])


def asc_by_hand(s):
    means, mean = means_by_hand(s)
    return np.array([[np.nan if i == j else s[i, j] - ((means[i] + means[j]) - mean)
                      for j in range(len(s))] for i in range(len(s))])


def normalised_by_hand(s, how, h=None):
    h = np.diagonal(s) if h is None else h
    out = np.zeros_like(s)
    for i in range(len(s)):
        for j in range(len(s)):
            d = {"joint": (h[i] + h[j]) - s[i, j], "min": min(h[i], h[j]),
                 "max": max(h[i], h[j])}[how]
            out[i, j] = s[i, j] / d if d > 0 else 0.0
    return out


@pytest.mark.parametrize("method", ["ormi", "sumi", "esmi", "demi"])
def test_corrections_and_normalisations_equal_plain_loops_bit_for_bit(method):
    s = raw_scores(kinase_codes(), method)
    analysis = tolvanex.analysis
    assert same_bits(analysis.average_product_correction(s), apc_by_hand(s))
    assert same_bits(analysis.average_sum_correction(s), asc_by_hand(s))
    for how in ("joint", "min", "max"):
        assert same_bits(analysis.normalise(s, how), normalised_by_hand(s, how)), how
    # Normalised first, then corrected: the stated order.
    assert same_bits(analysis.score_variant(s, "asc", "joint"),
                     asc_by_hand(normalised_by_hand(s, "joint")))
    h = analysis.column_entropy(kinase_codes(), 21, 0 if method == "ormi" else 1)
    assert same_bits(analysis.normalise(s, "min", h), normalised_by_hand(s, "min", h))


def test_the_correction_of_the_demo_keeps_its_column_sums():
    """The column sums are numpy's own (row by row); only the overall total
    is now summed in the stated order, which moves its last bit at most."""
    s = raw_scores(tolvanex.io.load_alignment(KINASE).encode().codes, "ormi")
    off = s.copy()
    np.fill_diagonal(off, 0.0)
    means, mean = means_by_hand(s)
    assert same_bits(np.array(means), off.sum(0) / (len(s) - 1))
    assert abs(mean - off.sum() / (len(s) * (len(s) - 1))) <= 2 * np.spacing(mean)


def test_column_entropy_is_the_library_diagonal_and_the_entropy():
    codes = kinase_codes()
    for g, method in ((1, "sumi"), (0, "ormi")):
        h = tolvanex.analysis.column_entropy(codes, 21, g)
        assert same_bits(h, np.diagonal(raw_scores(codes, method)))
    for column in range(codes.shape[1]):
        counts = np.bincount(codes[:, column][codes[:, column] < 20], minlength=20)
        p = counts[counts > 0] / counts.sum()
        assert tolvanex.analysis.column_entropy(codes[:, [column]])[0] == \
            pytest.approx(-(p * np.log2(p)).sum(), abs=1e-12)


@pytest.mark.parametrize("count, length, fraction", [
    (57, 100, 0.57),  # 0.57 * 100 rounds to 56.99999999999999
    (7, 10, 0.7),     # 0.7 * 10 rounds to 7.000000000000001
    (29, 100, 0.29), (0, 5, 0.0), (5, 5, 1.0), (3, 7, 0.42), (3, 7, 0.43),
])
def test_filters_at_a_share_equal_to_the_threshold(count, length, fraction):
    from fractions import Fraction

    share = Fraction(count, length)
    at_most = share <= Fraction(str(fraction))  # exact: the fraction as written
    row = np.array([[20] * count + [0] * (length - count)])
    assert tolvanex.analysis.gap_filter(row, fraction).tolist() == [at_most]
    column = np.array([[0]] * count + [[20]] * (length - count))
    assert tolvanex.analysis.occupancy_filter(column, fraction).tolist() == \
        [share >= Fraction(str(fraction))]


def test_sequence_and_column_filters_against_loops():
    codes = tolvanex.io.load_alignment(KINASE).encode().codes[:120]
    n, length = codes.shape
    gaps = [sum(int(c >= 20) for c in row) / length <= 0.1 for row in codes]
    assert tolvanex.analysis.gap_filter(codes, 0.1).tolist() == gaps
    occupied = [sum(int(codes[r, c] < 20) for r in range(n)) >= 0.9 * n for c in range(length)]
    assert tolvanex.analysis.occupancy_filter(codes, 0.9).tolist() == occupied
    # refine: gaps, then identity among those left, then columns over the rows left.
    refined = tolvanex.analysis.refine(codes, 20, max_gaps=0.1, max_identity=0.7,
                                       min_occupancy=0.95)
    first = np.flatnonzero(gaps)
    second = first[tolvanex.identity_filter(codes[first], 0.7)]
    third = np.flatnonzero(tolvanex.analysis.occupancy_filter(codes[second], 0.95))
    assert refined.rows.tolist() == second.tolist() and refined.columns.tolist() == third.tolist()
    assert len(refined.steps) == 3 and refined.steps[0].startswith(f"{len(first)} of {n}")
    assert refined.apply(codes).tolist() == codes[np.ix_(second, third)].tolist()
    full = tolvanex.analysis.expand(np.ones((len(third), len(third))), third, length)
    assert np.isnan(full).sum() == length * length - len(third) ** 2


def meff_by_hand(codes, threshold):
    """Meff as calcMeff defines it: 1 / (the sequences sharing more than
    `threshold` identity with this one over all columns, a gap facing a gap
    a match), in exact fractions, summed in order."""
    above = Fraction(str(threshold))
    total = 0.0
    for a in codes:
        near = sum(Fraction(int((a == b).sum()), len(a)) > above for b in codes)
        total += 1.0 / near  # itself among them
    return total


@pytest.mark.parametrize("threshold", [0.6, 0.8])
def test_effective_count_is_the_one_meff_of_the_weights_and_of_prody(threshold):
    codes = kinase_codes(slice(0, 60), slice(0, 259))
    meff = tolvanex.analysis.effective_count(codes, threshold)
    assert meff == meff_by_hand(codes, threshold)
    assert meff == tolvanex.sequence_weights(codes, threshold)[1]
    prody = pytest.importorskip("prody")
    prody.confProDy(verbosity="none")
    letters = np.array([list(s) for s in tolvanex.io.load_alignment(
        DATA / "Pkinase_uniprot20k_hits.fasta").sequences[:60]], dtype="|S1")
    # ProDy compares in doubles; at 0.6 and 0.8, 1 - t rounds to the double
    # of 0.4 and just below 0.2, so its ties fall as the integer rule's.
    assert meff == pytest.approx(prody.calcMeff(letters, seqid=threshold), abs=1e-12)


def test_residue_numbers_and_ranked_pairs():
    numbers = tolvanex.analysis.residue_numbers(np.frombuffer(b"-MK.-VL~A", np.uint8), 339)
    assert numbers.tolist() == [-1, 339, 340, -1, -1, 341, 342, -1, 343]
    rng = np.random.default_rng(8)
    s = rng.random((9, 9))
    s = s + s.T
    s[4, :] = s[:, 4] = np.nan  # a dropped column
    ranked = tolvanex.analysis.ranked_pairs(s, 2, numbers)
    by_hand = sorted(((-s[i, j], i, j) for i in range(9) for j in range(i + 1, 9)
                      if numbers[i] >= 0 and numbers[j] >= 0 and np.isfinite(s[i, j])
                      and abs(numbers[j] - numbers[i]) >= 2))
    assert ranked.tolist() == [[i, j] for _, i, j in by_hand]


@pytest.mark.parametrize("count, separation, match", [
    (-3, 1, "count"),        # once every pair but the last three
    (5, 0, "separation"),    # once pairs of a column with itself
    (5, -2, "separation"),   # ... and below the diagonal
])
def test_top_pairs_refuses_a_negative_count_or_separation(count, separation, match):
    with pytest.raises(ValueError, match=match):
        tolvanex.top_pairs(np.ones((6, 6)), count, separation)


# ---------------------------------------------------------------- the R package's bits

def _hex(values):
    return " ".join(format(int(v), "016x") for v in
                    np.asarray(values, dtype=">f8").reshape(-1).view(">u8"))


def coevolution_bits() -> str:
    """The table the R package's tests read: inputs and the expected bits of
    every filter, correction and normalisation, matrices column-major."""
    lines = ["# Expected results of the coevolution functions, for the R package's tests.",
             "# Written by python/tests/test_coevolution.py (TOLVANEX_WRITE_BITS=1 rewrites it);",
             "# the Python tests check that the package still gives these bits."]

    def put(item, array, values, kind="d"):
        values = np.asarray(values)
        flat = values.reshape(-1, order="F")
        text = " ".join(str(int(v)) for v in flat) if kind == "i" else _hex(flat)
        lines.append(f"{item} {array} {kind} {flat.size} {text}".rstrip())

    codes = kinase_codes()
    put("protein", "codes", codes, "i")
    put("protein", "shape", codes.shape, "i")
    analysis = tolvanex.analysis
    for method in ("ormi", "sumi"):
        s = raw_scores(codes, method)
        put("protein", method, s)
        put("protein", f"{method}_apc", analysis.average_product_correction(s))
        put("protein", f"{method}_asc", analysis.average_sum_correction(s))
        for how in ("joint", "min", "max"):
            put("protein", f"{method}_{how}", analysis.normalise(s, how))
        put("protein", f"{method}_joint_apc", analysis.score_variant(s, "apc", "joint"))
        put("protein", f"{method}_entropy",
            analysis.column_entropy(codes, 21, 0 if method == "ormi" else 1))
    put("protein", "gaps_0.1", analysis.gap_filter(codes, 0.1).astype(int), "i")
    put("protein", "identity_0.6", tolvanex.identity_filter(codes, 0.6).astype(int), "i")
    put("protein", "occupancy_0.9", analysis.occupancy_filter(codes, 0.9).astype(int), "i")
    refined = analysis.refine(codes, 20, max_gaps=0.2, max_identity=0.7, min_occupancy=0.8)
    put("protein", "refine_rows", refined.rows + 1, "i")
    put("protein", "refine_columns", refined.columns + 1, "i")
    put("protein", "meff_0.6", [analysis.effective_count(codes, 0.6)])
    # The ranking and a contact evaluation of SUMI+APC: every column mapped
    # to a residue of made-up coordinates (exact in binary), numbered 0 ..
    # L-1, pairs 3+ apart, contacts within 6.
    apc = analysis.average_product_correction(raw_scores(codes, "sumi"))
    put("protein", "sumi_apc_pairs", analysis.ranked_pairs(apc, 3) + 1, "i")
    length = codes.shape[1]
    xyz = np.array([[1.5 * k, 2.0 * (k % 4), 1.0 * (k % 3)] for k in range(length)])
    columns = {c: c for c in range(length)}
    i, j = analysis.mapped_pairs(columns, range(length), 3)
    contact = analysis.pairs_in_contact(xyz, columns, i, j, 6.0)
    put("protein", "contacts_6", contact.astype(int), "i")
    put("protein", "precision_sumi_apc",
        analysis.precision_at(apc[i, j], contact, analysis.depth_counts(length)))
    alignment = tolvanex.io.load_alignment(RNA)
    for name in ("rna", "dna"):
        encoded = alignment.encode(name)
        put(name, "codes", encoded.codes, "i")
        put(name, "counts", [encoded.partners, encoded.excluded, encoded.outside], "i")
        s = raw_scores(encoded.codes, "sumi", 5, 1)
        put(name, "sumi", s)
        put(name, "sumi_apc", analysis.average_product_correction(s))
    return "\n".join(lines) + "\n"


def test_the_r_package_expects_the_bits_python_gives():
    text = coevolution_bits()
    if os.environ.get("TOLVANEX_WRITE_BITS") == "1":
        BITS.write_text(text)
    assert BITS.read_text() == text, "rewrite with TOLVANEX_WRITE_BITS=1 and commit"


def test_the_command_line_gives_the_rna_fixture_bits(tmp_path):
    """The same file through the command line: the codes' scores, with the
    RNA alphabet (T read as U) and with DNA's (U read as T)."""
    expected = {}
    for line in BITS.read_text().splitlines():
        if line.startswith(("rna sumi ", "dna sumi ")):
            item, _, _, count, *values = line.split()
            expected[item] = np.array([int(v, 16) for v in values], dtype=np.uint64) \
                .view(np.float64).reshape(24, 24, order="F")
    for name in ("rna", "dna"):
        out = tmp_path / f"{name}.npy"
        code, _, err = run_cli(["mi", RNA, "--alphabet", name, "--top", 0, "-o", out])
        assert code == 0 and f"{name} alphabet (q = 5, g = 1)" in err, err
        assert ("T read as U" if name == "rna" else "U read as T") in err
        assert same_bits(np.load(out), expected[name])


@pytest.mark.parametrize("raw, start, numbers", [
    (b"ACdeFG-H", 10, [10, 11, 14, 15, -1, 16]),   # two inserts between C and F
    (b"..aC-D", 1, [2, -1, 3]),                    # padding and an insert before the first column
    (b"AC-D", 5, [5, 6, -1, 7]),                   # no inserts: as residue_numbers
])
def test_a2m_numbers_count_the_inserts(raw, start, numbers):
    assert tolvanex.a2m_residue_numbers(raw, start).tolist() == numbers


def test_a_coupling_job_filters_scores_at_the_original_columns_and_refuses_once_first():
    from tolvanex.analysis.coupling_job import ContactEvaluation, CouplingJob
    from tolvanex.errors import JobTooLarge

    codes = tolvanex.io.load_alignment(KINASE).encode().codes[:80]
    protein = tolvanex.io.alphabet("protein")
    job = CouplingJob(codes, protein, "sumi", max_identity=0.7, min_occupancy=0.9,
                      correction="apc")
    rows, columns = job.refined.rows, job.refined.columns
    assert 2 <= len(columns) < codes.shape[1] and job.too_few is None
    raw = job.raw_scores()
    kept = np.asfortranarray(codes[np.ix_(rows, columns)], dtype=np.int32)
    assert same_bits(raw, tolvanex.mutual_information(kept, 21, excluded=1, method="sumi"))
    scores = job.scores(raw)
    dropped = np.setdiff1d(np.arange(codes.shape[1]), columns)
    assert np.isnan(scores[dropped]).all() and np.isnan(scores[:, dropped]).all()
    assert same_bits(scores[np.ix_(columns, columns)],
                     tolvanex.average_product_correction(raw))
    # A filter that leaves one sequence says so when asked to score.
    lone = CouplingJob(codes[:1], protein, "sumi")
    with pytest.raises(ValueError, match="1 sequence x .* at least 2 x 2"):
        lone.raw_scores()
    # DI over the budget is refused before the weights are worked out.
    reported = []
    big = CouplingJob(codes, protein, "di", memory_limit="1K")
    with pytest.raises(JobTooLarge, match="the mean-field model of .* needs about"):
        big.raw_scores(progress=lambda *report: reported.append(report))
    assert reported == []
    # The contact evaluation of a tiny structure: precision by hand.
    class Tiny:
        numbers = [1, 2, 10, 11]
        coords = beta = np.array([[0.0, 0, 0], [50, 0, 0], [0, 5, 0], [50, 5, 0]])
    evaluation = ContactEvaluation({0: 0, 1: 1, 2: 2, 3: 3}, Tiny, 6, 8.0)
    # Pairs 6+ apart: (0, 2) and (1, 3) in contact, (0, 3) and (1, 2) not.
    assert sorted(zip(*[p.tolist() for p in evaluation.pairs])) == [(0, 2), (0, 3), (1, 2),
                                                                    (1, 3)]
    matrix = np.zeros((4, 4))
    matrix[0, 2], matrix[0, 3], matrix[1, 2], matrix[1, 3] = 0.9, 0.8, 0.7, 0.1
    values, precision = evaluation.precision(matrix)
    assert evaluation.counts == [1, 1, 2, 4]
    assert precision["CB"].tolist() == [1.0, 1.0, 0.5, 0.5]
