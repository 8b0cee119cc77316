"""What the rigidity check costs beside the factorisation it follows.

tvm_enm_new reports its stages to the progress callback ("factorising",
"rigidity check", ...); the wall time between the stage marks gives the
factorisation's and the check's shares, on one thread, best of `--repeat`.

    /usr/bin/python3 bench/make_assembly.py 20000 -o build/bench/assembly_20000.cif.gz
    OPENBLAS_NUM_THREADS=1 /usr/bin/python3 bench/sparse_network/rigidity_cost.py \\
        build/bench/assembly_2000.cif build/bench/assembly_20000.cif.gz
"""

from __future__ import annotations

import argparse
import ctypes
import json
import time

import numpy as np

import tolvanex
from tolvanex._bindings import enm as sn


def stage_times(model: str, coords: np.ndarray, cutoff: float) -> dict:
    pairs = sn.contact_pairs(coords, cutoff)
    k = np.ones(len(pairs.first))
    marks: list[tuple[str, float, float]] = []

    def progress(stage, done, total, _user):
        marks.append((stage.decode(), done, time.perf_counter()))
        return 0

    callback = sn._PROGRESS(progress)
    handle, status = sn._VP(), sn.Status()
    loose, count = np.zeros(len(coords), dtype=np.int64), sn._I64()
    xyz = np.ascontiguousarray(coords, dtype=np.float64)
    i, j = pairs.first, pairs.second
    start = time.perf_counter()
    code = sn._fn("tvm_enm_new")(
        sn.MODEL_CODES[model], len(xyz), xyz.ctypes.data_as(sn._DP), len(i),
        i.ctypes.data_as(sn._I64P), j.ctypes.data_as(sn._I64P), k.ctypes.data_as(sn._DP), 0, 1,
        0, callback, None, loose.ctypes.data_as(sn._I64P), ctypes.byref(count),
        ctypes.byref(handle), ctypes.byref(status))
    total = time.perf_counter() - start
    if code != sn.OK:
        raise RuntimeError(status.message.decode())
    sn._fn("tvm_enm_free")(handle)

    def span(stage):
        at = [t for s, d, t in marks if s == stage]
        return at[-1] - at[0]

    return {"total": total, "factorising": span("factorising"),
            "rigidity check": span("rigidity check")}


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
