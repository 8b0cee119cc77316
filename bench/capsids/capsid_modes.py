#!/usr/bin/python3
"""The lowest modes of an icosahedral shell on the sparse path beside the
dense path's, grouped by multiplicity.

    PYTHONPATH=python /usr/bin/python3 bench/capsids/capsid_modes.py [-T 1 -N 50]
        [--model anm] [--modes 20]

Writes the capsid with make_capsid.py (seed 1) to build/bench/, runs
`tolvanex enm FILE --model anm --modes 20 --save-modes X.npz` once with
--solver sparse (shift-invert Lanczos on the sparse factor) and once with
--solver dense (LAPACK on the whole matrix), one core each, and prints the
eigenvalues of both in groups of equal values: the icosahedral group's
irreducible representations have dimensions 1, 3, 3, 4 and 5, so every
level of a symmetric network is one of those (a group cut by the 20th mode
shows fewer). Two eigenvalues are one level when they differ by less than
1e-9 relative; the largest difference between the two paths, absolute and
relative to the eigenvalue, is printed last, and where the multiplicities
differ, the first level that does.
"""

from __future__ import annotations

import argparse
import os
import pathlib
import subprocess
import sys
import tempfile

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
DATA = ROOT / "build" / "bench"
SAME_LEVEL = 1e-9


def capsid(t: int, n: int) -> pathlib.Path:
    path = DATA / f"capsid_t{t}_{n}.cif.gz"
    if not path.exists():
        subprocess.run([sys.executable, str(HERE / "make_capsid.py"), "-T", str(t), "-N",
                        str(n), "--out", str(path)], check=True)
    return path


def eigenvalues(path: pathlib.Path, model: str, solver: str, modes: int) -> np.ndarray:
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"), OPENBLAS_NUM_THREADS="1",
               OMP_NUM_THREADS="1")
    with tempfile.TemporaryDirectory() as scratch:
        saved = pathlib.Path(scratch) / "modes.npz"
        subprocess.run([sys.executable, "-m", "tolvanex", "enm", str(path), "--model", model,
                        "--solver", solver, "--modes", str(modes), "--jobs", "1",
                        "--save-modes", str(saved), "-o", str(pathlib.Path(scratch) / "t.csv")],
                       env=env, check=True, capture_output=True)
        return np.load(saved)["eigenvalues"]


def levels(values: np.ndarray) -> list[list[float]]:
    groups = [[float(values[0])]]
    for v in values[1:]:
        if abs(v - groups[-1][0]) <= SAME_LEVEL * abs(groups[-1][0]):
            groups[-1].append(float(v))
        else:
            groups.append([float(v)])
    return groups


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("-T", "--triangulation", type=int, default=1)
    parser.add_argument("-N", "--unit-residues", type=int, default=50)
    parser.add_argument("--model", choices=("anm", "gnm"), default="anm")
    parser.add_argument("--modes", type=int, default=20)
    args = parser.parse_args(argv)
    path = capsid(args.triangulation, args.unit_residues)
    sparse = eigenvalues(path, args.model, "sparse", args.modes)
    dense = eigenvalues(path, args.model, "dense", args.modes)
    print(f"{path.name}: {60 * args.unit_residues} residues, {args.model.upper()}, the "
          f"{args.modes} lowest non-zero modes")
    print("| level | multiplicity (sparse) | multiplicity (dense) | eigenvalue (sparse) | "
          "eigenvalue (dense) | largest difference in the level |")
    print("|---|---|---|---|---|---|")
    at = 0
    for k, (s, d) in enumerate(zip(levels(sparse), levels(dense))):
        worst = np.abs(sparse[at:at + len(s)] - dense[at:at + len(d)]).max() \
            if len(s) == len(d) else float("nan")
        print(f"| {k + 1} | {len(s)} | {len(d)} | {s[0]:.12f} | {d[0]:.12f} | {worst:.1e} |")
        at += len(s)
    diff = np.abs(sparse - dense)
    ours, theirs = [len(g) for g in levels(sparse)], [len(g) for g in levels(dense)]
    print(f"multiplicities, sparse: {', '.join(map(str, ours))}; dense: "
          f"{', '.join(map(str, theirs))}")
    differ = next((k for k, (a, b) in enumerate(zip(ours, theirs)) if a != b), None)
    if differ is not None:
        print(f"the multiplicities differ from level {differ + 1} on: the sparse path left out "
              f"a copy of a repeated eigenvalue and took a higher one in its place")
    print(f"largest difference: {diff.max():.1e} absolute, {(diff / np.abs(dense)).max():.1e} "
          f"relative; largest spread inside a level: sparse "
          f"{max(max(g) - min(g) for g in levels(sparse)):.1e}, dense "
          f"{max(max(g) - min(g) for g in levels(dense)):.1e}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
