"""The sparse path against the dense one through the public API, on the
shipped structures: fluctuations, contact-pair and chosen-set
correlations, the lowest modes; its refusals (no cut-off, a network in
pieces named by residue, a job over its memory budget, before any work);
and the binding's own contract (pairs against a plain transcription)."""

import numpy as np
import pytest

import tolvanex
from conftest import REPO, chain, needs
from tolvanex._bindings import enm as sn
from tolvanex.analysis import enm

NETWORK = needs("contactDist", "buildHess", "invHess")
SPARSE = pytest.mark.skipif(not sn.available(), reason="libTolvanexModels' sparse path is "
                                                        "not built")
DATA = REPO / "data"
STRUCTURES = ("1ubq", "1iep", "1hpv")  # 1iep: two chains


@pytest.fixture(scope="module", params=STRUCTURES)
def structure(request):
    return tolvanex.Structure(DATA / f"{request.param}.pdb")


def close(a, b, rtol):
    return np.allclose(a, b, rtol=rtol, atol=0)


SPRING_CASES = [
    ("anm", "cutoff", None), ("gnm", "cutoff", None),
    ("anm", "inverse-square", 15.0), ("gnm", "inverse-square", 10.0),
    ("anm", "hinsen", 13.0), ("gnm", "hinsen", 10.0),
    ("anm", 2.5, 12.0),
    # A function of distance and sequence separation: stiffer along the chain.
    ("anm", lambda r, s: np.where(s <= 2, 10.0, 1.0) / np.maximum(r, 1.0), 14.0),
]


@NETWORK
@SPARSE
@pytest.mark.parametrize("model, springs, cutoff", SPRING_CASES,
                         ids=[f"{m}-{s if isinstance(s, (str, float)) else 'function'}"
                              for m, s, _ in SPRING_CASES])
def test_sparse_fluctuations_are_the_dense_ones(structure, model, springs, cutoff):
    args = dict(model=model, cutoff=cutoff, springs=springs, chains=structure.chains)
    dense = enm.elastic_network(structure.coords, solver="dense", **args)
    sparse = enm.elastic_network(structure.coords, solver="sparse", **args)
    assert (dense.solver, sparse.solver) == ("dense", "sparse")
    assert sparse.contacts == dense.contacts and sparse.modes == dense.modes
    assert close(sparse.fluctuations, dense.fluctuations, 1e-10)
    assert sparse.residual < 1e-9 and sparse.factor_nonzeros > 0


@NETWORK
@SPARSE
@pytest.mark.parametrize("model", ["anm", "gnm"])
def test_sparse_correlations_are_the_dense_ones(structure, model):
    nodes = [0, 5, len(structure.coords) - 1, 17]
    kw = dict(model=model, cross_correlations=nodes, contact_correlations=True)
    dense = enm.elastic_network(structure.coords, solver="dense", **kw)
    sparse = enm.elastic_network(structure.coords, solver="sparse", **kw)
    assert np.array_equal(sparse.pairs, dense.pairs)
    assert np.allclose(sparse.pair_correlations, dense.pair_correlations, rtol=0, atol=1e-10)
    assert np.allclose(sparse.cross_correlations, dense.cross_correlations, rtol=0, atol=1e-10)
    full = enm.elastic_network(structure.coords, model, solver="sparse",
                               cross_correlations=True)
    every = enm.elastic_network(structure.coords, model, solver="dense",
                                cross_correlations=True)
    assert np.allclose(full.cross_correlations, every.cross_correlations, rtol=0, atol=1e-10)


@NETWORK
@SPARSE
@pytest.mark.parametrize("model, k", [("anm", 20), ("gnm", 12)])
def test_lanczos_modes_are_the_lowest_dense_ones(structure, model, k):
    dense = enm.elastic_network(structure.coords, model, n_modes=k, solver="dense",
                                keep_vectors=True)
    sparse = enm.elastic_network(structure.coords, model, n_modes=k, solver="sparse",
                                 keep_vectors=True)
    skip = enm.RIGID_MODES[model]
    assert close(sparse.eigenvalues, dense.eigenvalues[skip:skip + k], 1e-9)
    assert close(sparse.fluctuations, dense.fluctuations, 1e-7)
    # Unit vectors, each the dense one up to sign (the lowest modes are apart).
    overlap = np.abs(np.einsum("ij,ij->j", sparse.vectors, dense.vectors[:, skip:skip + k]))
    assert np.allclose(overlap, 1.0, atol=1e-7)
    assert sparse.residual < 1e-8 and not sparse.all_modes and sparse.modes == k


@NETWORK
@SPARSE
def test_a_network_in_pieces_names_the_residues_on_the_sparse_path():
    s = tolvanex.Structure(DATA / "1iep.pdb")
    labels = [s.residue_label(k) for k in range(len(s.coords))]
    far = s.coords.copy()
    b = np.array(s.chains) == "B"
    far[b] += 300.0
    with pytest.raises(enm.NetworkInPieces, match="falls into 2 pieces") as caught:
        enm.elastic_network(far, solver="sparse", labels=labels)
    assert "(chain B)" in str(caught.value) or "(chain A)" in str(caught.value)
    assert len(caught.value.loose) in (int(b.sum()), int((~b).sum()))


@NETWORK
def test_requests_the_sparse_path_cannot_give_are_refused_at_once():
    xyz = tolvanex.Structure(DATA / "1ubq.pdb").coords
    for options, match in [({"springs": "hinsen"}, "finite cutoff"),
                           ({"springs": "inverse-square", "cutoff": np.inf}, "finite cutoff"),
                           ({"pieces": "allow"}, "dense path"),
                           ({"keep_vectors": True}, "keep_vectors without n_modes"),
                           ({"eigensolver": "evd"}, "dense LAPACK driver")]:
        with pytest.raises(ValueError, match=match):
            enm.elastic_network(xyz, solver="sparse", **options)
    # auto takes the dense path for them.
    assert enm.elastic_network(xyz, springs="hinsen").solver == "dense"


@NETWORK
@pytest.mark.parametrize("solver", ["dense", "sparse"])
def test_a_job_over_its_budget_is_refused_before_any_work(monkeypatch, solver):
    if solver == "sparse" and not sn.available():
        pytest.skip("libTolvanexModels' sparse path is not built")
    xyz = tolvanex.Structure(DATA / "1hpv.pdb").coords
    called = []
    monkeypatch.setattr(enm, "_eigen", lambda *a: called.append(a))
    with pytest.raises(enm.JobTooLarge, match=r"the budget is 64.0 KiB \(memory_limit\)"):
        enm.elastic_network(xyz, solver=solver, memory_limit="64K")
    monkeypatch.setenv("TOLVANEX_MEMORY_LIMIT", "100K")
    with pytest.raises(MemoryError, match=r"100.0 KiB \(TOLVANEX_MEMORY_LIMIT\)"):
        enm.elastic_network(xyz, solver=solver)
    assert not called


@NETWORK
@SPARSE
def test_auto_takes_the_sparse_path_where_the_dense_one_does_not_fit(monkeypatch):
    # 1728 nodes on a jittered grid at protein density (120 A^3 a node).
    rng = np.random.default_rng(3)
    grid = np.stack(np.meshgrid(*[np.arange(12)] * 3, indexing="ij"), -1).reshape(-1, 3)
    xyz = grid * 4.93 + rng.uniform(-1.0, 1.0, grid.shape)
    monkeypatch.setitem(enm.SPARSE_FROM, "anm", 10 ** 6)  # dense by size at any N
    assert enm.elastic_network(xyz[:150]).solver == "dense"
    need = enm.dense_memory(len(xyz), "anm")  # about 420 MiB; the sparse path, some 190
    squeezed = enm.elastic_network(xyz, memory_limit=f"{need - 1}B")
    assert squeezed.solver == "sparse" and squeezed.memory < need
    # Neither fits: the refusal gives both estimates.
    with pytest.raises(enm.JobTooLarge, match="the sparse ANM of 1728 nodes .* needs about .*"
                                              "the dense path needs about"):
        enm.elastic_network(xyz, memory_limit="20M")


@SPARSE
def test_contact_pairs_are_every_pair_within_the_cutoff_in_order(rng):
    xyz = rng.uniform(0, 30, size=(300, 3))
    xyz[7] = xyz[3] + [10.0, 0, 0]  # exactly at the cut-off: a contact
    pairs = sn.contact_pairs(xyz, 10.0, jobs=3)
    expected = [(i, j) for i in range(300) for j in range(i + 1, 300)
                if ((xyz[i, 0] - xyz[j, 0]) ** 2 + (xyz[i, 1] - xyz[j, 1]) ** 2)
                + (xyz[i, 2] - xyz[j, 2]) ** 2 <= 100.0]
    assert list(zip(pairs.first.tolist(), pairs.second.tolist())) == expected
    d = xyz[pairs.first] - xyz[pairs.second]
    assert np.array_equal(pairs.sq_dist, (d[:, 0] * d[:, 0] + d[:, 1] * d[:, 1])
                          + d[:, 2] * d[:, 2])
    with pytest.raises(ValueError):
        sn.contact_pairs(np.vstack([xyz, [[np.nan, 0, 0]]]), 10.0)


@SPARSE
def test_each_call_reports_its_own_run(structure):
    """The handle keeps no context: its making and each query report their
    own estimate, peak, stages and threads; a query's refusal names what it
    needed."""
    pairs = sn.contact_pairs(structure.coords, 15.0)
    need, _ = sn.memory_estimate("anm", structure.coords, pairs.first, pairs.second)
    with sn.SparseNetwork("anm", structure.coords, pairs.first, pairs.second,
                          np.ones(len(pairs.first)), jobs=2) as net:
        made = net.statistics
        assert made.estimate == need and 0 < made.peak <= made.estimate
        assert list(made.stages) == ["assembling", "ordering", "factorising", "rigidity check"]
        net.fluctuations()
        assert list(net.statistics.stages) == ["selected inversion"]
        assert net.statistics.threads == 2 and net.statistics.estimate == net.memory_bytes
        # Each query takes the budget it is given (the handle keeps none): a
        # budget too small for a block's work, set as a later caller would.
        net._memory_limit = 1 << 16
        with pytest.raises(sn.JobTooLarge, match=r"^a block of 3 nodes needs about [0-9.]+ [KM]iB; "
                           r"the budget is 64.0 KiB \(memory_limit\)$") as refused:
            net.block([0, 1, 2])
        assert refused.value.need == net.statistics.estimate > 0
    assert sn.NotRigid is tolvanex.errors.NotRigid


def by_chain(r, s):
    with np.errstate(divide="ignore"):  # the dense matrix's diagonal: r = 0
        return np.where(np.isinf(s), 0.5, 2.0) / r


def test_pair_springs_are_the_spring_matrix_at_the_contacts(rng):
    xyz = rng.uniform(0, 20, size=(40, 3))
    chains = ["A"] * 25 + ["B"] * 15
    net = tolvanex.contact_network(xyz, 8.0)
    i, j = np.nonzero(np.triu(net.contacts == 1, 1))
    for springs in ("cutoff", "inverse-square", "hinsen", 3.0, by_chain):
        matrix = enm.spring_constants(net, springs, chains)
        got = enm.pair_springs(i, j, net.sq_dist[i, j], springs, chains)
        assert np.array_equal(got, matrix[i, j])
