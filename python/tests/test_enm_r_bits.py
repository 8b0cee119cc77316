"""The elastic-network bits the R package's tests expect (r/tests/testthat/
enm-bits.txt), against what this package computes now from the same file.

The R tests check the R package against the same table, so a pass on both
sides means that one PDB file gives the same bits in Python and in R. The
eigenpairs come from libTolvanexModels' one dense entry in both hosts
(LAPACK on one OpenBLAS thread, one sign rule), so the table holds only
where LAPACK gives the eigenpairs it was written with. Those depend on the
LAPACK build and the CPU it picks its kernels for, so the table carries a
fingerprint (the MD5 of the 1UBQ ANM Hessian's eigenvalues and eigenvectors
from that entry's dsyevr, ascending); where this machine's fingerprint
differs, the eigen-dependent rows are skipped, here and in R alike. The
20-mode rows are those of the report that R and the command line wrote NMD
files of one structure with different bits and flipped signs: the
eigenvalues, and the MD5 of the NMD file each host writes from them. The
"nmd_cli" lines are NMD files the command line wrote itself (--modes 20 on
the default path: the sparse solver for these sizes), each with its MD5 and
title, so that R writes the same bytes from its own result.
Rewrite the table with TOLVANEX_WRITE_R_BITS=1 (and say why in the commit).
"""

import hashlib
import os
import pathlib
import tempfile

import numpy as np
import pytest

import tolvanex
from conftest import REPO, needs, run_cli
from tolvanex._bindings import enm as sparse_network
from tolvanex._bindings.eigen import symmetric_eigen
from tolvanex.analysis.enm import elastic_network
from tolvanex.io.modes import nmd_text

TABLE = REPO / "r" / "tests" / "testthat" / "enm-bits.txt"
NETWORK = needs("contactDist", "buildHess", "invHess")
# Rows without LAPACK in them: they hold on every machine.
LAPACK_FREE = ("coords", "fit_sqdist", "fit_level", "chain_fits_sqdist")


def lapack_name() -> str:
    """The file name of the LAPACK (OpenBLAS, reference, ...) that scipy runs."""
    __import__("scipy.linalg")  # loads it, and the LAPACK under it
    names = set()
    with open("/proc/self/maps") as maps:
        for line in maps:
            path = line.split()[-1] if len(line.split()) >= 6 else ""
            if "openblas" in path or "lapack" in path:
                names.add(pathlib.Path(os.path.realpath(path)).name)
    found = sorted(n for n in names if "openblas" in n) or sorted(names)
    return found[0] if found else "unknown"


def eigen_fingerprint(coords) -> str:
    """MD5 of the ascending eigenvalues, then the eigenvectors (column-major
    little-endian doubles), of the 1UBQ ANM Hessian from the dense entry."""
    hess = tolvanex.hessian(tolvanex.contact_network(coords, 15.0))
    values, vectors = symmetric_eigen(hess)
    data = np.concatenate([values, np.asarray(vectors).ravel(order="F")]).astype("<f8")
    return hashlib.md5(data.tobytes()).hexdigest()


def nmd_md5(s, result) -> str:
    """MD5 of the NMD file of the summed modes, as the command line's --nmd
    and R's write_nmd() write it to a file named ubq20.nmd."""
    skip = len(result.eigenvalues) - result.modes  # the zero modes first
    text = nmd_text(s.coords, result.vectors[:, skip:], result.eigenvalues[skip:],
                    residue_names=s.names, residue_numbers=s.numbers, chains=s.chains,
                    bfactors=s.bfactors, load="ubq20.nmd")
    return hashlib.md5(text.encode()).hexdigest()


def rows():
    """(item, field, values) of the table: coordinates first (no LAPACK in
    them), then results."""
    s = tolvanex.Structure(REPO / "data" / "1ubq.pdb")
    yield "ubq", "coords", s.coords.ravel(order="F")
    # The B-factor line and r (offset, scale, r) against a stand-in for the
    # fluctuations that needs no eigenpairs: each C-alpha's squared distance
    # from the first, summed in one order in both hosts.
    d = s.coords - s.coords[0]
    sq = (d[:, 0] * d[:, 0] + d[:, 1] * d[:, 1]) + d[:, 2] * d[:, 2]
    fit = tolvanex.bfactor_fit(sq, s.bfactors)
    yield "ubq", "fit_sqdist", np.array([fit.offset, fit.scale, fit.r])
    # Fluctuations level to rounding (spread some 1e-14 of their mean): the
    # factor through the origin, and no r (NaN, whose sign bit the hosts
    # need not share, so left out of the row).
    level = 0.1 + sq * 1e-18
    fit = tolvanex.bfactor_fit(level, s.bfactors)
    assert np.isnan(fit.r)
    yield "ubq", "fit_level", np.array([fit.offset, fit.scale])
    # Each chain's line and r (offset, scale, r, chain after chain) of a
    # structure of two chains, against the same stand-in.
    hpv = tolvanex.Structure(REPO / "data" / "1hpv.pdb")
    d = hpv.coords - hpv.coords[0]
    sq = (d[:, 0] * d[:, 0] + d[:, 1] * d[:, 1]) + d[:, 2] * d[:, 2]
    fits = tolvanex.bfactor_fits(sq, hpv.bfactors, hpv.chains)
    assert [c.chain for c in fits.chains] == ["A", "B"]
    yield "hpv", "chain_fits_sqdist", np.array([v for c in fits.chains
                                                for v in (c.fit.offset, c.fit.scale, c.fit.r)])
    anm = elastic_network(s.coords, cross_correlations=True)
    yield "ubq", "anm", anm.fluctuations
    yield "ubq", "anm_cross_rows", anm.cross_correlations[:3].ravel(order="F")
    gnm = elastic_network(s.coords, "gnm", cross_correlations=True)
    yield "ubq", "gnm", gnm.fluctuations
    yield "ubq", "gnm_cross_rows", gnm.cross_correlations[:3].ravel(order="F")
    yield "ubq", "anm_hinsen", elastic_network(s.coords, springs="hinsen").fluctuations
    yield "ubq", "gnm_inverse_square", elastic_network(s.coords, "gnm",
                                                       springs="inverse-square").fluctuations
    yield "ubq", "anm_20", elastic_network(s.coords, n_modes=20).fluctuations
    yield "ubq", "anm_20_evr", elastic_network(s.coords, n_modes=20,
                                               eigensolver="evr").fluctuations
    modes = elastic_network(s.coords, n_modes=20, keep_vectors=True)
    yield "ubq", "anm_20_values", modes.eigenvalues
    yield "ubq", "anm_10A", elastic_network(s.coords, cutoff=10.0).fluctuations
    # The sparse path: the companion's functions, called the same way by R.
    if sparse_network.available():
        yield "ubq", "anm_sparse", elastic_network(s.coords, solver="sparse").fluctuations
        yield "ubq", "gnm_sparse", elastic_network(s.coords, "gnm",
                                                   solver="sparse").fluctuations
        yield "ubq", "anm_sparse_hinsen_13A", elastic_network(
            s.coords, cutoff=13.0, springs="hinsen", solver="sparse").fluctuations
        yield "ubq", "anm_sparse_20", elastic_network(s.coords, n_modes=20,
                                                      solver="sparse").fluctuations
        # The 20 modes' cross-correlations of four nodes: the library's block
        # in both hosts (R's once came from its own matrix product).
        yield "ubq", "anm_sparse_20_cross", elastic_network(
            s.coords, n_modes=20, solver="sparse",
            cross_correlations=[0, 9, 30, 75]).cross_correlations.ravel(order="F")


def nmd20() -> str:
    """The 20-mode NMD file's MD5 (the summed modes of n_modes=20)."""
    s = tolvanex.Structure(REPO / "data" / "1ubq.pdb")
    return nmd_md5(s, elastic_network(s.coords, n_modes=20, keep_vectors=True))


# The command line's NMD files that R must write byte for byte: (key,
# structure, model), on the default path, which is the sparse solver here.
CLI_NMD = (("iep_anm", "1iep.pdb", "anm"), ("iep_gnm", "1iep.pdb", "gnm"),
           ("hpv_anm", "1hpv.pdb", "anm"), ("hpv_gnm", "1hpv.pdb", "gnm"))


def cli_nmd():
    """(key, MD5, title) of the NMD file `tolvanex enm FILE --model M --modes
    20 --nmd KEY.nmd` writes in a folder of its own."""
    if not sparse_network.available():
        return
    saved = os.getcwd()
    with tempfile.TemporaryDirectory() as folder:
        os.chdir(folder)
        try:
            for key, name, model in CLI_NMD:
                code, _, err = run_cli(["enm", REPO / "data" / name, "--model", model,
                                        "--modes", "20", "--nmd", f"{key}.nmd", "-o", "t.csv"])
                assert code == 0, err
                assert "solver sparse" in err, err
                data = pathlib.Path(f"{key}.nmd").read_bytes()
                title = next(line for line in data.decode().splitlines()
                             if line.startswith("title "))[len("title "):]
                yield key, hashlib.md5(data).hexdigest(), title
        finally:
            os.chdir(saved)


def hexes(values):
    return " ".join(f"{v:016x}" for v in np.asarray(values, dtype=">f8").view(">u8"))


def render() -> str:
    lines = ["# Elastic-network bits for the R package's tests: 1ubq.pdb read, and the",
             "# fluctuations of elastic_network() in Python (python/tests/test_enm_r_bits.py",
             "# writes it with TOLVANEX_WRITE_R_BITS=1).",
             f"# lapack {lapack_name()}",
             f"# eigen {eigen_fingerprint(tolvanex.Structure(REPO / 'data' / '1ubq.pdb').coords)}",
             f"# nmd20 {nmd20()}"]
    lines += [f"# nmd_cli {key} {md5} {title}" for key, md5, title in cli_nmd()]
    for item, field, values in rows():
        lines.append(f"{item} {field} d {len(values)} {hexes(values)}")
    return "\n".join(lines) + "\n"


@NETWORK
def test_the_r_table_is_what_python_computes():
    text = render()
    if os.environ.get("TOLVANEX_WRITE_R_BITS") == "1":
        TABLE.write_text(text, encoding="utf-8")
    if not TABLE.exists():
        pytest.skip(f"{TABLE} not written yet")
    stored = TABLE.read_text(encoding="utf-8").splitlines()
    eigen = next(line.split()[2] for line in stored if line.startswith("# eigen"))
    here = next(line.split()[2] for line in text.splitlines() if line.startswith("# eigen"))
    fresh = {tuple(line.split()[:2]): line for line in text.splitlines()
             if not line.startswith("#")}
    for line in stored:
        if line.startswith("#"):
            continue
        key = tuple(line.split()[:2])
        if key[1] in LAPACK_FREE:
            assert fresh[key] == line, f"{key} differs from {TABLE.name}"
    if eigen != here:
        pytest.skip(f"this LAPACK ({lapack_name()}) gives other eigenpairs than the table's: "
                    "its eigen-dependent rows hold elsewhere")
    def nmd_line(lines):
        return next(line for line in lines if line.startswith("# nmd20"))
    assert nmd_line(stored) == nmd_line(text.splitlines()), "the 20-mode NMD file differs"
    cli = [line for line in text.splitlines() if line.startswith("# nmd_cli ")]
    if cli:  # the sparse path is built here
        assert cli == [line for line in stored if line.startswith("# nmd_cli ")], \
            "the command line's NMD files differ"
    for line in stored:
        if not line.startswith("#"):
            key = tuple(line.split()[:2])
            if key not in fresh and "sparse" in key[1]:
                continue  # the sparse path is not built here
            assert fresh[key] == line, f"{key} differs from {TABLE.name}"
