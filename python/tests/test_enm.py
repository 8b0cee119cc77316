"""Elastic networks: the exact diagonal sums against the library's full
pseudo-inverse, the Kirchhoff matrix and spring constants against plain
loops, mode subsets, cross-correlations, bad inputs, and the peers."""

import numpy as np
import pytest

import tolvanex
from conftest import REPO, chain, needs, same_bits
from tolvanex.analysis import enm

NETWORK = needs("contactDist", "buildHess", "invHess")
DATA = REPO / "data"
SOLVERS_BUILT = ("dense", "sparse") if enm._sparse_available() else ("dense",)


@pytest.fixture(scope="module")
def ubiquitin():
    return tolvanex.Structure(DATA / "1ubq.pdb")


@NETWORK
@pytest.mark.parametrize("model, skip", [("anm", 6), ("gnm", 1)])
def test_fluctuations_are_the_library_pseudo_inverse_bit_for_bit(ubiquitin, model, skip):
    result = enm.elastic_network(ubiquitin.coords, model, keep_vectors=True)
    full = tolvanex.pseudo_inverse(result.vectors, result.eigenvalues, skip=skip)
    d = np.diagonal(full)
    expected = d[0::3] + d[1::3] + d[2::3] if model == "anm" else d
    assert same_bits(result.fluctuations, expected)
    for jobs in (1, 3):
        assert same_bits(enm.pseudo_inverse_diagonal(result.vectors, result.eigenvalues,
                                                     skip=skip, jobs=jobs), d)


@NETWORK
def test_diagonal_of_chosen_modes_is_the_library_sum_over_them(rng):
    # Columns in a shuffled order with eigenvalues of both signs: the
    # library's mode list and skip count pick the same terms.
    n = 40
    vectors = np.asfortranarray(rng.normal(size=(n, n)))
    values = rng.uniform(0.5, 3.0, n) * rng.choice([-1.0, 1.0], n)
    modes = rng.permutation(n)
    full = tolvanex.pseudo_inverse(vectors, values, modes=modes, skip=9)
    assert same_bits(enm.pseudo_inverse_diagonal(vectors, values, modes=modes, skip=9),
                     np.diagonal(full))


def test_kirchhoff_is_minus_the_springs_with_their_sums_on_the_diagonal(rng):
    xyz = chain(25)
    network = tolvanex.contact_network(xyz, 7.0)
    springs = rng.uniform(0.5, 2.0, (25, 25))
    springs = springs + springs.T
    k = enm.kirchhoff(network, springs)
    for i in range(25):
        total = 0.0
        for j in range(25):
            if network.contacts[i, j] == 1:
                assert k[i, j] == -springs[i, j]
                total += springs[i, j]
            elif i != j:
                assert k[i, j] == 0.0
        assert k[i, i] == total
    unit = enm.kirchhoff(network, np.ones((25, 25)))
    assert np.array_equal(np.diagonal(unit), network.contacts.sum(axis=0))


def test_spring_constants_by_hand():
    r = np.array([2.0, 2.9, 3.8, 4.0, 6.0, 15.0])
    assert np.allclose(enm.hinsen_springs(r),  # k(r), r floored at 2.9 A
                       [104.0, 104.0, 878.0, 128 * 0.4 ** -6 / 100, 128 * 0.6 ** -6 / 100,
                        128 * 1.5 ** -6 / 100], rtol=1e-13)
    assert enm.inverse_square_springs(np.array([4.0]))[0] == 1 / 16
    # A function of distance and separation: separation 1 within a chain,
    # inf across chains.
    xyz = np.array([[0.0, 0, 0], [3.8, 0, 0], [7.6, 0, 0], [0, 5, 0], [3.8, 5, 0]])
    network = tolvanex.contact_network(xyz, 100.0)
    seen = {}

    def springs(distance, separation):
        seen["d"], seen["s"] = distance, separation
        with np.errstate(divide="ignore"):  # the diagonal's zero distances
            return np.where(separation == 1, 10.0, 1.0 / distance)

    g = enm.spring_constants(network, springs, chains=["A", "A", "A", "B", "B"])
    assert seen["s"][0, 2] == 2 and seen["s"][3, 4] == 1 and seen["s"][0, 3] == np.inf
    assert g[0, 1] == g[3, 4] == 10.0 and g[0, 3] == 1 / 5.0 and g[0, 4] == 1 / np.hypot(3.8, 5)


@NETWORK
@pytest.mark.parametrize("model", ["anm", "gnm"])
@pytest.mark.parametrize("eigensolver", ["subset", "evd"])
def test_mode_subsets_sum_the_lowest_modes(model, eigensolver):
    xyz = chain(60)
    full = enm.elastic_network(xyz, model, keep_vectors=True)
    skip = 6 if model == "anm" else 1
    k = 15
    expected = ((full.vectors[:, skip:skip + k] ** 2) / full.eigenvalues[skip:skip + k]).sum(1)
    if model == "anm":
        expected = expected.reshape(-1, 3).sum(1)
    part = enm.elastic_network(xyz, model, n_modes=k, eigensolver=eigensolver)
    assert part.modes == k and not part.all_modes and part.eigensolver == eigensolver
    assert np.allclose(part.fluctuations, expected, rtol=1e-9, atol=0)
    if eigensolver == "evd":  # every mode decomposed, the k lowest summed
        assert len(part.eigenvalues) == len(full.eigenvalues)
    every = enm.elastic_network(xyz, model, n_modes=len(full.eigenvalues) - skip)
    assert every.all_modes and same_bits(every.fluctuations, full.fluctuations)


@NETWORK
@pytest.mark.parametrize("model, n_modes", [("anm", None), ("anm", 12), ("gnm", None)])
def test_cross_correlations_are_the_normalised_covariance(model, n_modes):
    xyz = chain(30)
    result = enm.elastic_network(xyz, model, n_modes=n_modes, cross_correlations=True,
                                 keep_vectors=True)
    skip = len(result.eigenvalues) - result.modes
    v, lam = result.vectors[:, skip:], result.eigenvalues[skip:]
    cov = (v / lam) @ v.T
    if model == "anm":
        cov = sum(cov[a::3, a::3] for a in range(3))
    d = np.sqrt(np.diagonal(cov))
    c = result.cross_correlations
    assert np.allclose(c, cov / np.outer(d, d), atol=1e-10)
    assert np.array_equal(c, c.T) and np.allclose(np.diagonal(c), 1.0, atol=1e-14)
    assert np.allclose(np.diagonal(cov), result.fluctuations, rtol=1e-10)


@NETWORK
def test_a_network_in_pieces_is_an_error_naming_the_loose_nodes():
    near = chain(30)
    apart = np.vstack([near, near + 500.0])
    with pytest.raises(enm.NetworkInPieces) as caught:
        enm.elastic_network(apart, labels=[f"R{k}" for k in range(60)])
    assert caught.value.zero_modes == 12 and caught.value.loose == list(range(30, 60))
    assert "2 pieces" in str(caught.value) and "R30, R31" in str(caught.value)
    # Allowed: every zero mode skipped, and each piece moves as it would alone.
    both = enm.elastic_network(apart, pieces="allow")
    alone = enm.elastic_network(near)
    assert both.zero_modes == 12 and both.loose == list(range(30, 60))
    assert np.allclose(both.fluctuations, np.tile(alone.fluctuations, 2), rtol=1e-8)
    # GNM: a node out of reach.
    with pytest.raises(enm.NetworkInPieces, match="node 30"):
        enm.elastic_network(np.vstack([near, [[300.0, 0, 0]]]), "gnm")


@NETWORK
@pytest.mark.parametrize("cutoff, match", [
    (2.0, "228 zero modes"),            # no contact at all: every mode is zero
    (4.0, "fewer than three springs"),  # only the chain's bonds
])
def test_too_small_a_cutoff_is_an_error(ubiquitin, cutoff, match):
    with pytest.raises(enm.NetworkInPieces, match=match) as caught:
        enm.elastic_network(ubiquitin.coords, cutoff=cutoff)
    assert caught.value.zero_modes > 6
    if cutoff == 2.0:
        assert caught.value.zero_modes == 3 * 76


@pytest.mark.parametrize("options, match", [
    ({"cutoff": 0.0}, "positive"), ({"cutoff": -5.0}, "positive"),
    ({"cutoff": float("nan")}, "positive"), ({"model": "tnm"}, "model"),
    ({"springs": "morse"}, "springs"), ({"n_modes": 0}, "n_modes"),
    ({"n_modes": 60}, "n_modes"), ({"eigensolver": "sparse"}, "eigensolver"),
    ({"solver": "lanczos"}, "solver"), ({"solver": "sparse", "pieces": "allow"}, "dense path"),
    ({"solver": "sparse", "springs": "hinsen"}, "finite cutoff"),
])
def test_bad_options(options, match):
    with pytest.raises(ValueError, match=match):
        enm.elastic_network(chain(20), **options)


@pytest.mark.parametrize("n, model", [(2, "anm"), (1, "gnm")])
def test_too_few_nodes_for_the_model(n, model):
    with pytest.raises(ValueError, match=f"the {model.upper()} needs at least {n + 1} nodes, "
                                         f"got {n}"):
        enm.elastic_network(chain(n), model)


def test_non_finite_coordinates_name_the_node():
    xyz = chain(20)
    xyz[13, 1] = np.nan
    with pytest.raises(ValueError, match="node 13 has a non-finite"):
        enm.elastic_network(xyz)
    xyz[13, 1] = np.inf
    with pytest.raises(ValueError, match="LYS 14 has"):
        enm.elastic_network(xyz, labels=[f"LYS {k + 1}" for k in range(20)])


@pytest.mark.parametrize("msf, b, scale, r", [
    ([1.0, 2.0, 4.0], [2.0, 4.0, 8.0], 2.0, 1.0),
    ([2.0, 2.0, 2.0], [1.0, 2.0, 3.0], 1.0, None),   # constant fluctuations: no r
    # B-factors all equal carry no information: nothing to scale by.
    ([1.0, 2.0, 3.0], [5.0, 5.0, 5.0], None, None),
    ([1.0, 2.0, 3.0], [0.0, 0.0, 0.0], None, None),  # was scale 0: a prediction of zeros
    ([0.0, 0.0, 0.0], [1.0, 2.0, 3.0], None, None),  # nothing to scale
    # Equal to rounding (spread 2e-15 of the mean): r would correlate noise.
    ([1.0, 1.0 + 2**-52, 1.0 - 2**-52, 1.0], [1.0, 2.0, 0.5, 3.0], 6.5 / 4, None),
    ([1.0, 2.0, 3.0, 4.0], [7.0, 7.0 * (1 + 2**-52), 7.0, 7.0], None, None),
    # Not constant to rounding, but a MAD of zero: the line matches the SDs.
    ([1.0, 1.0 + 1e-9, 1.0], [1.0, 2.0, 1.0],
     float(np.std([1.0, 2.0, 1.0]) / np.std([1.0, 1.0 + 1e-9, 1.0])), 1.0),
])
def test_bfactor_fit_is_nan_where_undefined_and_silent(msf, b, scale, r):
    import warnings

    with warnings.catch_warnings():
        warnings.simplefilter("error")  # once a RuntimeWarning from numpy's corrcoef
        fit = enm.bfactor_fit(msf, b)
    for got, expected in ((fit.scale, scale), (fit.r, r)):
        assert np.isnan(got) if expected is None else got == pytest.approx(expected)


def test_bfactor_fit_needs_arrays_of_one_length():
    with pytest.raises(ValueError, match="fluctuations, bfactors: .* shapes \\(2,\\) and \\(3,\\)"):
        enm.bfactor_fit([1.0, 2.0], [1.0, 2.0, 3.0])


@NETWORK
@pytest.mark.parametrize("model, springs, why", [
    ("anm", "cutoff", "no direction"),  # was NaN in the Hessian: "228 zero modes"
    ("anm", "hinsen", "no direction"),
    ("gnm", "inverse-square", "infinite"),
])
def test_two_nodes_at_one_position_are_an_error_naming_both(model, springs, why):
    xyz = chain(20)
    xyz[11] = xyz[4]
    labels = [f"GLY {k + 1}" for k in range(20)]
    with pytest.raises(ValueError, match=f"GLY 5 and GLY 12 are at the same position .*{why}"):
        enm.elastic_network(xyz, model, springs=springs, labels=labels)


@NETWORK
@pytest.mark.parametrize("name", ["1ubq", "1hpv", "1iep"])
def test_prody_gives_the_same_fluctuations(name):
    prody = pytest.importorskip("prody")
    prody.confProDy(verbosity="none")
    xyz = tolvanex.Structure(DATA / f"{name}.pdb").coords
    cases = [("anm", None, prody.ANM, "buildHessian", 15.0),
             ("gnm", None, prody.GNM, "buildKirchhoff", 10.0),
             ("anm", "inverse-square", prody.ANM, "buildHessian", 1e4)]
    for model, springs, kind, build, cutoff in cases:
        peer = kind()
        gamma = (lambda dist2, i, j: 1.0 / dist2) if springs else 1.0
        getattr(peer, build)(xyz, cutoff=cutoff, gamma=gamma)
        peer.calcModes(n_modes=None, zeros=False)
        ours = enm.elastic_network(xyz, model, springs=springs or "cutoff")
        assert np.allclose(ours.fluctuations, prody.calcSqFlucts(peer), rtol=1e-9, atol=0)


@NETWORK
def test_a_complete_graph_gnm_reports_no_correlation(ubiquitin):
    # Every node linked to every other: the fluctuations are equal but for
    # rounding, which once gave r = 0.049.
    result = enm.elastic_network(ubiquitin.coords, "gnm", 1e6)
    spread = np.ptp(result.fluctuations) / result.fluctuations.mean()
    assert 0 < spread < 1e-12
    assert np.isnan(enm.bfactor_fit(result.fluctuations, ubiquitin.bfactors).r)


@NETWORK
@pytest.mark.parametrize("springs, match", [
    (-1.0, "a finite, non-negative spring constant is expected, got -1.0"),
    (float("inf"), "a finite, non-negative spring constant is expected, got inf"),
    # A function: the message counts the contacts and names the first ones.
    (lambda d, s: np.where(s == 1, -2.0, 1.0), "19 contacts have one that is not: "
                                               "R0 - R1 \\(-2.0\\), R1 - R2 \\(-2.0\\)"),
    (lambda d, s: np.where((s == 3) & (d > 0), np.nan, 1.0), "R0 - R3 \\(nan\\)"),
])
def test_negative_or_non_finite_springs_are_an_error_naming_the_pairs(springs, match):
    # Once -1.0 gave fluctuations from -6.6e12 to 4.9e13 without a word.
    for model in ("anm", "gnm"):
        with pytest.raises(ValueError, match=match):
            enm.elastic_network(chain(20), model, springs=springs,
                                labels=[f"R{k}" for k in range(20)])


@NETWORK
def test_zero_springs_are_allowed_and_a_network_they_loosen_is_in_pieces():
    xyz = chain(20)
    with pytest.raises(enm.NetworkInPieces, match="20 pieces"):
        enm.elastic_network(xyz, "gnm", springs=0.0)
    # No spring between the two halves: two pieces, though every pair is in contact.
    half = np.arange(20) < 10
    cut = enm.elastic_network
    with pytest.raises(enm.NetworkInPieces, match="2 pieces") as caught:
        cut(xyz, "gnm", 1e6, springs=lambda d, s: (half[:, None] == half[None, :]) * 1.0)
    assert caught.value.loose == list(range(10, 20)) or caught.value.loose == list(range(10))
    # A zero spring where the rest still holds every node changes nothing else.
    some = lambda d, s: np.where(s == 7, 0.0, 1.0)
    fit = cut(xyz, "gnm", 1e6, springs=some).fluctuations
    assert np.all(np.isfinite(fit)) and np.all(fit > 0)


PRODY_TABLE = REPO / "python" / "tests" / "prody_fluctuations.json"


def prody_cases():
    """ProDy's every-mode fluctuations of the shipped structures
    (bench/prody_fixture.py wrote them): (structure, model, springs,
    cut-off, values)."""
    import json

    table = json.loads(PRODY_TABLE.read_text())["cases"]
    for key, values in table.items():
        name, model, springs, cutoff = key.split()
        yield pytest.param(name, model, springs, float(cutoff),
                           np.array([float(v) for v in values]), id=key.replace(" ", "-"))


@NETWORK
@pytest.mark.parametrize("name, model, springs, cutoff, expected", list(prody_cases()))
def test_every_mode_fluctuations_are_prodys_on_both_paths(name, model, springs, cutoff,
                                                          expected):
    s = tolvanex.Structure(DATA / f"{name}.pdb")
    for solver in SOLVERS_BUILT:
        got = enm.elastic_network(s.coords, model, cutoff, springs=springs, solver=solver)
        assert got.solver == solver and got.all_modes
        assert np.allclose(got.fluctuations, expected, rtol=1e-9, atol=0), solver


@NETWORK
@pytest.mark.parametrize("model", ["anm", "gnm"])
def test_subset_without_a_count_is_every_mode(ubiquitin, model):
    # It once ended in a TypeError: the modes summed are then every mode,
    # and dsyevr over every eigenpair is what evr computes.
    every = enm.elastic_network(ubiquitin.coords, model, keep_vectors=True)
    subset = enm.elastic_network(ubiquitin.coords, model, eigensolver="subset",
                                 keep_vectors=True)
    assert subset.all_modes and subset.eigensolver == "subset"
    for field in ("eigenvalues", "vectors", "fluctuations"):
        assert same_bits(getattr(subset, field), getattr(every, field)), field


@NETWORK
def test_dense_modes_carry_the_sign_rule_and_ignore_jobs(ubiquitin):
    one = enm.elastic_network(ubiquitin.coords, n_modes=20, keep_vectors=True)
    four = enm.elastic_network(ubiquitin.coords, n_modes=20, keep_vectors=True, jobs=4)
    assert same_bits(one.vectors, four.vectors) and same_bits(one.eigenvalues, four.eigenvalues)
    v = one.vectors
    big = np.argmax(np.abs(v), axis=0)
    assert np.all(v[big, np.arange(v.shape[1])] > 0)
