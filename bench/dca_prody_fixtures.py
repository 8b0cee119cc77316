#!/usr/bin/python3
"""Writes python/tests/data/dca_prody_kinase.npz: ProDy's sequence weights,
Meff, mean-field DI, OMES and SCA matrices of the shipped kinase alignment
(all 445 sequences, every column, ProDy's defaults), the fixtures the direct
coupling tests compare against, so that CI needs no ProDy. The matrices are
symmetric: each is stored as its upper triangle, diagonal included, in the
order of numpy.triu_indices.

Run from the repository root with Debian's interpreter (python3-prody):
    /usr/bin/python3 bench/dca_prody_fixtures.py
"""

import pathlib
import sys

import numpy as np
import prody

ROOT = pathlib.Path(__file__).resolve().parents[1]
ALIGNMENT = ROOT / "data" / "Pkinase_uniprot20k_hits.fasta"
OUT = ROOT / "python" / "tests" / "data" / "dca_prody_kinase.npz"


def main() -> int:
    prody.confProDy(verbosity="none")
    msa = prody.parseMSA(str(ALIGNMENT))
    meff, weights = prody.calcMeff(msa, weight=True)
    upper = np.triu_indices(msa.numResidues())
    np.savez_compressed(
        OUT,
        prody_version=np.array(prody.__version__),
        weights=weights, meff=np.array(meff),
        di=prody.buildDirectInfoMatrix(msa)[upper],
        omes=prody.buildOMESMatrix(msa)[upper],
        sca=prody.buildSCAMatrix(msa)[upper])
    print(f"wrote {OUT.relative_to(ROOT)} (ProDy {prody.__version__}, {msa.numSequences()} x "
          f"{msa.numResidues()})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
