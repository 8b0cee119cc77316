#!/usr/bin/python3
"""Synthetic compact assemblies of C-alpha atoms for the elastic-network
benchmarks, as mmCIF (gzipped when the name ends in .gz).

    /usr/bin/python3 bench/make_assembly.py 20000 -o build/bench/assembly_20000.cif.gz
    /usr/bin/python3 bench/make_assembly.py 2000 --seed 3 --chain-length 250 -o a.cif

The residues fill a sphere at protein density (one residue per 120 A^3 by
default, so N residues take a sphere of radius (90 N / pi)^(1/3)). The
sphere is cut into one region per chain (the Voronoi cells of seeds spread
by a few Lloyd steps, so the regions have about equal volumes), and each
chain is a random walk of 3.8 A steps inside its region: each step is drawn
at random, kept when it stays in the region and at least --min-distance A
from every residue placed so far but its predecessor, and otherwise drawn
again (the best of the draws is kept after 64). A random walk confined to a
convex region fills it evenly, so the chains are compact and interlock as
domains of a real assembly do. B-factors grow from the centre outwards.
The same arguments give the same file, byte for byte.

Only the _atom_site loop carries the atoms, so more than 99,999 atoms (and
more than 62 chains, named A..Z, AA, AB, ...) are fine.
"""

from __future__ import annotations

import argparse
import gzip
import math
import pathlib
import sys

import numpy as np

STEP = 3.8
AMINO = ("ALA", "ARG", "ASN", "ASP", "CYS", "GLN", "GLU", "GLY", "HIS", "ILE", "LEU", "LYS",
         "MET", "PHE", "PRO", "SER", "THR", "TRP", "TYR", "VAL")


def chain_name(k: int) -> str:
    """A, B, ..., Z, AA, AB, ...: spreadsheet column names."""
    name = ""
    k += 1
    while k:
        k, r = divmod(k - 1, 26)
        name = chr(ord("A") + r) + name
    return name


def region_seeds(rng: np.random.Generator, count: int, radius: float) -> np.ndarray:
    """`count` points spread over the sphere by Lloyd steps on a sample of
    it, so that their Voronoi cells have about equal volumes."""
    sample = rng.uniform(-radius, radius, size=(max(4000, 60 * count), 3))
    sample = sample[(sample * sample).sum(1) <= radius * radius]
    seeds = sample[rng.choice(len(sample), count, replace=False)].copy()
    for _ in range(12):
        owner = nearest(sample, seeds)
        for c in range(count):
            mine = sample[owner == c]
            if len(mine):
                seeds[c] = mine.mean(0)
    return seeds


def nearest(points: np.ndarray, seeds: np.ndarray, block: int = 20000) -> np.ndarray:
    out = np.empty(len(points), dtype=np.int64)
    s2 = (seeds * seeds).sum(1)
    for a in range(0, len(points), block):
        p = points[a:a + block]
        out[a:a + block] = np.argmin(s2[None, :] - 2.0 * p @ seeds.T, axis=1)
    return out


class Grid:
    """The residues placed so far, hashed into cubes of `cell` A."""

    def __init__(self, cell: float):
        self.cell = cell
        self.cubes: dict[tuple[int, int, int], list[int]] = {}
        self.points: list[np.ndarray] = []

    def add(self, p: np.ndarray) -> None:
        key = tuple(int(v) for v in np.floor(p / self.cell))
        self.cubes.setdefault(key, []).append(len(self.points))
        self.points.append(p)

    def closest(self, p: np.ndarray, ignore: int) -> float:
        """The distance from p to the nearest placed residue but `ignore`
        (at most one cube away; inf when none is that near)."""
        cx, cy, cz = (int(v) for v in np.floor(p / self.cell))
        best = math.inf
        for dx in (-1, 0, 1):
            for dy in (-1, 0, 1):
                for dz in (-1, 0, 1):
                    for k in self.cubes.get((cx + dx, cy + dy, cz + dz), ()):
                        if k != ignore:
                            d = self.points[k] - p
                            best = min(best, math.sqrt(float(d @ d)))
        return best


def build(n: int, chain_length: int, density: float, min_distance: float,
          seed: int) -> tuple[np.ndarray, np.ndarray]:
    """Coordinates (n x 3) and each residue's chain number."""
    rng = np.random.default_rng(seed)
    radius = (3.0 * n * density / (4.0 * math.pi)) ** (1.0 / 3.0)
    chains = max(1, round(n / chain_length))
    seeds = region_seeds(rng, chains, radius)
    sizes = np.full(chains, n // chains)
    sizes[: n % chains] += 1
    grid = Grid(max(min_distance, 1.0))
    xyz = np.empty((n, 3))
    owner = np.empty(n, dtype=np.int64)
    at = 0
    s2 = (seeds * seeds).sum(1)

    def inside(p: np.ndarray, c: int) -> bool:
        if float(p @ p) > radius * radius:
            return False
        return int(np.argmin(s2 - 2.0 * seeds @ p)) == c

    for c in range(chains):
        here = seeds[c].copy()
        for step in range(sizes[c]):
            if step == 0:
                p = here
            else:
                best, best_d = None, -1.0
                for _ in range(64):
                    d = rng.normal(size=3)
                    q = here + STEP * d / np.linalg.norm(d)
                    if not inside(q, c):
                        continue
                    gap = grid.closest(q, at - 1)
                    if gap >= min_distance:
                        best = q
                        break
                    if gap > best_d:
                        best, best_d = q, gap
                p = best if best is not None else here + STEP * np.array([1.0, 0, 0])
            xyz[at], owner[at] = p, c
            grid.add(p)
            here = p
            at += 1
    return xyz, owner


def write_mmcif(path: pathlib.Path, xyz: np.ndarray, owner: np.ndarray, seed: int,
                name: str, decimals: int = 3) -> None:
    """The atoms as an _atom_site loop, coordinates in fixed notation with
    `decimals` decimals (the capsids keep 10, so that their symmetry
    survives the text)."""
    rng = np.random.default_rng(seed + 1)
    residue = rng.integers(0, len(AMINO), size=len(xyz))
    r = np.sqrt((xyz * xyz).sum(1))
    bfac = 10.0 + 40.0 * (r / max(float(r.max()), 1.0)) ** 2 + rng.uniform(0, 5, len(xyz))
    lines = [f"data_{name}", "#", f"_entry.id {name}", "#", "loop_"]
    lines += ["_atom_site." + f for f in (
        "group_PDB", "id", "type_symbol", "label_atom_id", "label_alt_id", "label_comp_id",
        "label_asym_id", "label_entity_id", "label_seq_id", "pdbx_PDB_ins_code", "Cartn_x",
        "Cartn_y", "Cartn_z", "occupancy", "B_iso_or_equiv", "auth_seq_id", "auth_comp_id",
        "auth_asym_id", "auth_atom_id", "pdbx_PDB_model_num")]
    number = 0
    for k in range(len(xyz)):
        number = 1 if k == 0 or owner[k] != owner[k - 1] else number + 1
        chain = chain_name(int(owner[k]))
        x, y, z = xyz[k]
        lines.append(f"ATOM {k + 1} C CA . {AMINO[residue[k]]} {chain} 1 {number} ? "
                     f"{x:.{decimals}f} {y:.{decimals}f} {z:.{decimals}f} 1.00 {bfac[k]:.2f} {number} {AMINO[residue[k]]} "
                     f"{chain} CA 1")
    lines.append("#")
    text = "\n".join(lines) + "\n"
    if path.suffix == ".gz":
        # mtime 0: the same arguments give the same bytes.
        with open(path, "wb") as raw, gzip.GzipFile(fileobj=raw, mode="wb", mtime=0,
                                                    filename="") as out:
            out.write(text.encode())
    else:
        path.write_text(text)


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("residues", type=int)
    parser.add_argument("-o", "--output", type=pathlib.Path, required=True,
                        help="the mmCIF file (.cif or .cif.gz)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--chain-length", type=int, default=400,
                        help="residues per chain (about)")
    parser.add_argument("--density", type=float, default=120.0,
                        help="A^3 per residue")
    parser.add_argument("--min-distance", type=float, default=3.6,
                        help="closest approach of residues that are not neighbours (A)")
    args = parser.parse_args(argv)
    if args.residues < 3 or args.chain_length < 3 or args.density <= 0:
        parser.error("at least 3 residues and 3 per chain, a positive density")
    xyz, owner = build(args.residues, args.chain_length, args.density, args.min_distance,
                       args.seed)
    args.output.parent.mkdir(parents=True, exist_ok=True)
    write_mmcif(args.output, xyz, owner, args.seed, f"SYN{args.residues}")
    print(f"{args.output}: {args.residues} residues in {owner.max() + 1} chains, sphere of "
          f"radius {np.sqrt((xyz * xyz).sum(1)).max():.1f} A", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
