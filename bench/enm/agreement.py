"""Tolvanex's fluctuations beside ProDy's and bio3d's for the same model
and spring constants, on the shipped structures, and the Pearson r of each
against the experimental B-factors.

ProDy: ANM/GNM with its cut-off and, for the distance-dependent springs,
gamma(dist2, i, j) of the same formula and a cut-off beyond every pair;
calcModes(n_modes=None, zeros=False) and calcSqFlucts. bio3d (Rscript):
nma(ff = "anm" | "pfanm" | "calpha", mass = FALSE, temp = NULL), whose
eigenvalues are rounded to six decimals, so that its fluctuations carry up
to about 1e-5 relative error; and, to the full precision, its own
build.hessian() with the same force field, R's eigen() and the sum of
U^2 / L over the non-zero modes. GNM in bio3d: gnm(cutoff, temp = 300)
scaled back by its factor 3 kB T (the ratio is reported as found).

    /usr/bin/python3 bench/enm/agreement.py > agreement.txt
"""

from __future__ import annotations

import pathlib
import subprocess
import sys
import tempfile

import numpy as np

REPO = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "python"))

import tolvanex  # noqa: E402
from tolvanex.analysis.enm import elastic_network, hinsen_springs  # noqa: E402

NAMES = ("1ubq", "1hpv", "1iep")
CASES = [("anm", "cutoff"), ("anm", "inverse-square"), ("anm", "hinsen"),
         ("gnm", "cutoff"), ("gnm", "inverse-square"), ("gnm", "hinsen")]

BIO3D = r"""
suppressMessages(library(bio3d))
args <- commandArgs(TRUE)
pdb <- read.pdb(args[1])
out <- args[2]
ca <- atom.select(pdb, "calpha")
xyz <- pdb$xyz[ca$xyz]
n <- length(xyz) %/% 3
full <- function(ff) {
  h <- build.hessian(xyz, pfc.fun = load.enmff(ff))
  e <- eigen(h, symmetric = TRUE)
  keep <- seq_len(3 * n - 6)
  f <- rowSums((e$vectors[, keep]^2) %*% diag(1 / e$values[keep]))
  f[3 * seq_len(n) - 2] + f[3 * seq_len(n) - 1] + f[3 * seq_len(n)]
}
rows <- list()
for (ff in c("anm", "pfanm", "calpha")) {
  m <- suppressMessages(nma(pdb, ff = ff, mass = FALSE, temp = NULL))
  rows[[paste0("nma_", ff)]] <- m$fluctuations
  rows[[paste0("full_", ff)]] <- full(ff)
}
g <- suppressMessages(gnm(pdb, cutoff = 10))
rows[["gnm_cutoff"]] <- g$fluctuations
write.table(as.data.frame(rows), out, row.names = FALSE)
"""


def prody_fluctuations(xyz, model, springs):
    import prody
    prody.confProDy(verbosity="none")
    if springs == "cutoff":
        gamma, cutoff = 1.0, 15.0 if model == "anm" else 10.0
    elif springs == "inverse-square":
        gamma, cutoff = (lambda dist2, i, j: 1.0 / dist2), 1e4
    else:
        gamma, cutoff = (lambda dist2, i, j: float(hinsen_springs(np.sqrt(dist2)))), 1e4
    if model == "anm":
        peer = prody.ANM()
        peer.buildHessian(xyz, cutoff=cutoff, gamma=gamma)
    else:
        peer = prody.GNM()
        # Its KD-tree path squares rounded distances (1e-6 off for 1/r^2); the
        # direct path forms the squared distances as the Hessian does.
        peer.buildKirchhoff(xyz, cutoff=cutoff, gamma=gamma, kdtree=False)
    peer.calcModes(n_modes=None, zeros=False)
    return prody.calcSqFlucts(peer)


def rel(a, b):
    return float(np.max(np.abs(np.asarray(a) / np.asarray(b) - 1.0)))


def main() -> None:
    import warnings
    warnings.simplefilter("ignore")
    rs = {}
    print("max relative difference of the fluctuations, Tolvanex against the peer")
    print(f"{'structure':<9} {'model':<5} {'springs':<15} {'ProDy':>9} {'bio3d full':>11} "
          f"{'bio3d nma':>10}")
    for name in NAMES:
        path = REPO / "data" / f"{name}.pdb"
        structure = tolvanex.Structure(path)
        with tempfile.NamedTemporaryFile(suffix=".txt") as handle:
            subprocess.run(["Rscript", "-e", BIO3D, str(path), handle.name], check=True,
                           capture_output=True)
            table = np.genfromtxt(handle.name, names=True)
        for model, springs in CASES:
            ours = elastic_network(structure.coords, model, springs=springs).fluctuations
            peer = prody_fluctuations(structure.coords, model, springs)
            ff = {"cutoff": "anm", "inverse-square": "pfanm", "hinsen": "calpha"}[springs]
            if model == "anm":
                full, nma = rel(ours, table[f"full_{ff}"]), rel(ours, table[f"nma_{ff}"])
                b3 = f"{full:>11.1e} {nma:>10.1e}"
            elif springs == "cutoff":
                ratio = table["gnm_cutoff"] / ours
                b3 = f"{'':>11} {'x' + format(ratio.mean(), '.6f'):>10}"
                spread = float(ratio.max() / ratio.min() - 1)
                b3 += f" (ratio spread {spread:.1e})"
            else:
                b3 = f"{'-':>11} {'-':>10}"
            print(f"{name:<9} {model:<5} {springs:<15} {rel(ours, peer):>9.1e} {b3}")
            b = structure.bfactors
            rs[(name, model, springs)] = (np.corrcoef(ours, b)[0, 1], np.corrcoef(peer, b)[0, 1])
    print("\nPearson r against the experimental B-factors (C-alpha), Tolvanex / ProDy")
    print(f"{'model':<5} {'springs':<15} " + " ".join(f"{n:>15}" for n in NAMES))
    for model, springs in CASES:
        cells = " ".join(f"{rs[(n, model, springs)][0]:>7.3f} / {rs[(n, model, springs)][1]:.3f}"
                         for n in NAMES)
        print(f"{model:<5} {springs:<15} {cells}")


if __name__ == "__main__":
    main()
