"""Coevolution analysis: precision against contacts, the identity filter
and the family match, each against a hand count."""

import numpy as np

import tolvanex
from conftest import REPO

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
    # Against a direct count, on the shipped alignment.
    rng = np.random.default_rng(5)
    codes = tolvanex.encode(tolvanex.read_alignment(DATA / "Pkinase_uniprot20k_hits.fasta")[1])
    sample = codes[rng.choice(len(codes), 60, replace=False)]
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


