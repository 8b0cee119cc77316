"""What the rigidity check costs beside the factorisation it follows.

tvm_enm_new times its stages in its run context ("factorising", "rigidity
check", ...: `SparseNetwork.statistics.stages`): the factorisation's and the
check's shares, on one thread, best of `--repeat`.

    /usr/bin/python3 bench/make_assembly.py 20000 -o build/bench/assembly_20000.cif.gz
    OPENBLAS_NUM_THREADS=1 /usr/bin/python3 bench/sparse_network/rigidity_cost.py \\
        build/bench/assembly_2000.cif build/bench/assembly_20000.cif.gz
"""

from __future__ import annotations

import argparse
import json
import time

import numpy as np

import tolvanex
from tolvanex._bindings import enm as sn


def stage_times(model: str, coords: np.ndarray, cutoff: float) -> dict:
    pairs = sn.contact_pairs(coords, cutoff)
    k = np.ones(len(pairs.first))
    start = time.perf_counter()
    with sn.SparseNetwork(model, coords, pairs.first, pairs.second, k, jobs=1) as net:
        total = time.perf_counter() - start
        stages = net.statistics.stages
    return {"total": total, "factorising": stages["factorising"],
            "rigidity check": stages["rigidity check"]}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("structures", nargs="+")
    parser.add_argument("--cutoff", type=float, default=15.0)
    parser.add_argument("--model", default="anm")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    for path in args.structures:
        coords = tolvanex.Structure(path).coords
        runs = [stage_times(args.model, coords, args.cutoff) for _ in range(args.repeat)]
        best = {key: min(r[key] for r in runs) for key in runs[0]}
        best["check / factorisation"] = best["rigidity check"] / best["factorising"]
        print(json.dumps({"structure": path, "residues": len(coords), "model": args.model,
                          **{k: round(v, 4) for k, v in best.items()}}))


if __name__ == "__main__":
    main()
