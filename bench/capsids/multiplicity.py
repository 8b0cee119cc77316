#!/usr/bin/python3
"""The sparse path's K lowest modes against numpy's eigvalsh of the same
Hessian, for every K in a range, with one or more builds of the companion
library side by side (one run, one core each).

    PYTHONPATH=python /usr/bin/python3 bench/capsids/multiplicity.py \
        [--library before=/tmp/old/libTolvanexModels.so] [--library after=build/...] \
        [--capsid 1:50:1] [--capsid 1:10:2] [--compact 2000] [--kmin 10 --kmax 60 --step 1]

--capsid T:N:SEED writes make_capsid.py's shell to build/bench/; --compact N
takes make_assembly.py's compact assembly of N residues (for the cost on a
network with no symmetry, --timing-k modes only). Each structure's ANM at
15 A (unit springs from the library's own contact pairs) is factored once a
library; then, for each K, lowest_modes(K) and the largest relative
difference of its K eigenvalues from the dense ones. Prints, per library,
how many K are wrong (difference over 1e-8) and the worst, and the seconds
of the K = --timing-k call.
"""

from __future__ import annotations

import argparse
import json
import os
import pathlib
import subprocess
import sys
import time

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
DATA = ROOT / "build" / "bench"
WRONG = 1e-8


def structure(shape: str, compact: bool) -> pathlib.Path:
    DATA.mkdir(parents=True, exist_ok=True)
    if compact:
        path = DATA / f"assembly_{shape}.cif.gz"
        command = [sys.executable, str(ROOT / "bench" / "make_assembly.py"), shape, "-o", str(path)]
    else:
        t, n, seed = shape.split(":")
        path = DATA / f"capsid_t{t}_{n}_seed{seed}.cif.gz"
        command = [sys.executable, str(HERE / "make_capsid.py"), "-T", t, "-N", n, "--seed",
                   seed, "--out", str(path)]
    if not path.exists():
        subprocess.run(command, check=True, capture_output=True)
    return path


def hessian(coords: np.ndarray, first: np.ndarray, second: np.ndarray) -> np.ndarray:
    n = len(coords)
    h = np.zeros((3 * n, 3 * n))
    for i, j in zip(first, second):
        d = coords[j] - coords[i]
        block = -np.outer(d, d) / (d @ d)
        h[3 * i:3 * i + 3, 3 * j:3 * j + 3] = block
        h[3 * j:3 * j + 3, 3 * i:3 * i + 3] = block
        h[3 * i:3 * i + 3, 3 * i:3 * i + 3] -= block
        h[3 * j:3 * j + 3, 3 * j:3 * j + 3] -= block
    return h


def worker(args) -> dict:
    """In a process of its own, on the library $TOLVANEX_MODELS_LIBRARY names."""
    import tolvanex
    from tolvanex._bindings import enm

    coords = np.asarray(tolvanex.Structure(args.path).coords, dtype=float)
    pairs = enm.contact_pairs(coords, 15.0, jobs=1)
    springs = np.ones(len(pairs.first))
    ks = list(range(args.kmin, args.kmax + 1, args.step))
    errors = {}
    dense = None
    if not args.no_dense:
        dense = np.linalg.eigvalsh(hessian(coords, pairs.first, pairs.second))[6:6 + args.kmax]
    with enm.SparseNetwork("anm", coords, pairs.first, pairs.second, springs, jobs=1) as net:
        begin = time.perf_counter()
        net.lowest_modes(args.timing_k)
        seconds = time.perf_counter() - begin
        if dense is not None:
            for k in ks:
                values, _ = net.lowest_modes(k)
                errors[k] = float(np.max(np.abs(values - dense[:k]) / dense[:k]))
    return {"seconds": seconds, "errors": errors}


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--library", action="append", default=[],
                        help="NAME=PATH of a libTolvanexModels build (default: this tree's)")
    parser.add_argument("--capsid", action="append", default=[], help="T:N:SEED")
    parser.add_argument("--compact", action="append", default=[], help="N residues")
    parser.add_argument("--kmin", type=int, default=10)
    parser.add_argument("--kmax", type=int, default=60)
    parser.add_argument("--step", type=int, default=1)
    parser.add_argument("--timing-k", type=int, default=20)
    parser.add_argument("--worker", help=argparse.SUPPRESS)
    parser.add_argument("--no-dense", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.worker:
        args.path = args.worker
        print(json.dumps(worker(args)))
        return 0
    libraries = [item.split("=", 1) for item in args.library] or [
        ["this tree", str(ROOT / "build" / "release" / "src" / "libTolvanexModels.so")]]
    jobs = [(shape, structure(shape, False), False) for shape in args.capsid]
    jobs += [(f"compact {n}", structure(n, True), True) for n in args.compact]
    for name, path, compact in jobs:
        for label, library in libraries:
            env = dict(os.environ, PYTHONPATH=str(ROOT / "python"), OPENBLAS_NUM_THREADS="1",
                       OMP_NUM_THREADS="1", TOLVANEX_MODELS_LIBRARY=library)
            command = [sys.executable, __file__, "--worker", str(path), "--kmin", str(args.kmin),
                       "--kmax", str(args.kmax), "--step", str(args.step), "--timing-k",
                       str(args.timing_k)] + (["--no-dense"] if compact else [])
            out = subprocess.run(command, env=env, check=True, capture_output=True, text=True)
            result = json.loads(out.stdout.strip().splitlines()[-1])
            errors = result["errors"]
            wrong = [int(k) for k, e in errors.items() if e > WRONG]
            worst = max(errors.values()) if errors else float("nan")
            print(f"{name} | {label} | K = {args.timing_k}: {result['seconds']:.2f} s | "
                  + (f"wrong K: {len(wrong)} of {len(errors)} {wrong} | worst {worst:.1e}"
                     if errors else "no dense check"), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
