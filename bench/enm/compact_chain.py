"""Synthetic compact protein-like chains as C-alpha-only PDB files.

A chain of N residues is grown step by step, 3.8 A per step (the C-alpha
spacing), inside a sphere of the radius a globular protein of N residues
has (about 3.2 N^(1/3) A, about one residue per 140 A^3), never closer
than 4 A to an earlier C-alpha. Each step tries random directions biased
towards the chain's previous direction and takes the first that fits.
The B-factor column holds 10 + 0.05 d^2, d the distance from the centre,
so that the file has a profile to correlate with. Deterministic for a
seed.

    /usr/bin/python3 bench/enm/compact_chain.py 2000 /tmp/chain2000.pdb [--seed 1]
"""

from __future__ import annotations

import argparse

import numpy as np

STEP, CLASH = 3.8, 4.0


def compact_chain(n: int, seed: int = 1) -> np.ndarray:
    """(n, 3) C-alpha positions of a compact self-avoiding chain."""
    rng = np.random.default_rng(seed)
    radius = 3.2 * n ** (1 / 3) + 2.0
    xyz = np.zeros((n, 3))
    direction = rng.normal(size=3)
    direction /= np.linalg.norm(direction)
    k = 1
    stuck = 0
    while k < n:
        trials = rng.normal(size=(64, 3)) + 1.2 * direction
        trials /= np.linalg.norm(trials, axis=1)[:, None]
        points = xyz[k - 1] + STEP * trials
        inside = np.linalg.norm(points, axis=1) <= radius
        far = np.ones(len(points), dtype=bool)
        if k > 1:
            d2 = ((points[:, None, :] - xyz[None, :k - 1, :]) ** 2).sum(axis=2)
            far = (d2 >= CLASH * CLASH).all(axis=1)
        good = np.flatnonzero(inside & far)
        if good.size:
            xyz[k] = points[good[0]]
            direction = trials[good[0]]
            k += 1
            stuck = 0
        else:  # boxed in: step back a few residues and try again
            stuck += 1
            back = min(k - 1, 1 + stuck)
            k -= back
            direction = rng.normal(size=3)
            direction /= np.linalg.norm(direction)
            radius += 0.01
    return xyz


def write_pdb(xyz: np.ndarray, path: str) -> None:
    centre = xyz.mean(axis=0)
    lines = []
    for k, (x, y, z) in enumerate(xyz):
        chain = "A"
        b = 10.0 + 0.05 * float(((xyz[k] - centre) ** 2).sum())
        lines.append(f"ATOM  {(k + 1) % 100000:>5}  CA  ALA {chain}{(k + 1) % 10000:>4}    "
                     f"{x:8.3f}{y:8.3f}{z:8.3f}  1.00{min(b, 999.99):6.2f}           C\n")
    lines.append("END\n")
    with open(path, "w") as out:
        out.write("".join(lines))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("residues", type=int)
    parser.add_argument("path")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    write_pdb(compact_chain(args.residues, args.seed), args.path)


if __name__ == "__main__":
    main()
