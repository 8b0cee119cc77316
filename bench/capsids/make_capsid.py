#!/usr/bin/python3
"""Synthetic icosahedral capsids of C-alpha atoms for the elastic-network
benchmarks and tests, as mmCIF (gzipped when the name ends in .gz).

    /usr/bin/python3 bench/capsids/make_capsid.py --triangulation 1 --unit-residues 50 \
        --out build/bench/capsid_t1_50.cif
    /usr/bin/python3 bench/capsids/make_capsid.py -T 7 -N 1400 --seed 2 --out c.cif.gz

A capsid here is 60 copies of one asymmetric unit placed by the 60
rotations of the icosahedral group. The asymmetric unit holds --unit-residues
residues in T chains (--triangulation T), so the capsid has 60 T chains,
each one copy of one chain, named A..Z, AA, AB, ... in copy order.

The group: the rotations are generated from a 2-fold (about z), a 3-fold
(about (1, 1, 1)) and a 5-fold (about (0, 1, phi)) by closing under
products in exact arithmetic over Q(sqrt 5), where every entry of every
element lies; they are checked to be 60 distinct exact rotations, then
rounded to doubles and checked orthogonal to 1e-15.

The shell: residues at one C-alpha per 130 A^3 of shell volume
(--density), in a shell 40 A thick (--thickness); its outer radius follows
from 4/3 pi (outer^3 - inner^3) = 60 N density. A shell too small to keep a
hollow as wide as its thickness (inner < thickness) takes inner = thickness
instead, which gives a thinner shell of the same volume: 60 x 50 residues
make a shell from 23.7 A to 47.4 A. --radius fixes the outer radius (the
thickness then follows from the volume, up to a full ball).

The asymmetric unit: the wedge is the Dirichlet cell of a generic direction
g (the directions closer to g than to any other image of it), a convex cone
that the 60 rotations tile the shell with. It is shrunk by half the closest
approach (--min-distance, 3.6 A) from each face, so that two copies are
never closer than that, and cut into T regions (Voronoi cells of seeds
spread by Lloyd steps). Each chain is a self-avoiding walk of 3.8 A steps
inside its region: each step is drawn at random and kept when it stays in
the region and at least --min-distance from every residue of the unit but
its predecessor; a walk that finds no such step in 64 draws backs up a few
residues and tries again. The closest approach over the whole capsid is
checked after the copies are placed.

Coordinates are written in fixed notation with 10 decimals, so that a
group rotation applied to one copy read back gives another copy to 1e-9 A.
The same arguments give the same file, byte for byte.
"""

from __future__ import annotations

import argparse
import itertools
import math
import pathlib
import sys
from fractions import Fraction

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
# The writer, the chain names and the nearest-seed search, shared with the compact assemblies.
import make_assembly  # noqa: E402

STEP = make_assembly.STEP
DECIMALS = 10
TRIES = 64


# --- the icosahedral group, exactly -----------------------------------------------------------

class Q5:
    """a + b sqrt(5), a and b rational: the field every entry of the
    icosahedral rotations (in this frame) lies in."""

    __slots__ = ("a", "b")

    def __init__(self, a, b=0):
        self.a, self.b = Fraction(a), Fraction(b)

    def __add__(self, o):
        return Q5(self.a + o.a, self.b + o.b)

    def __sub__(self, o):
        return Q5(self.a - o.a, self.b - o.b)

    def __mul__(self, o):
        return Q5(self.a * o.a + 5 * self.b * o.b, self.a * o.b + self.b * o.a)

    def __neg__(self):
        return Q5(-self.a, -self.b)

    def inverse(self):
        norm = self.a * self.a - 5 * self.b * self.b
        return Q5(self.a / norm, -self.b / norm)

    def __eq__(self, o):
        return self.a == o.a and self.b == o.b

    def __hash__(self):
        return hash((self.a, self.b))

    def __float__(self):
        # Both parts rounded once, then one product and one sum: within
        # 2 ulp of the exact value, far inside the 1e-15 the group is held to.
        return float(self.a) + float(self.b) * math.sqrt(5.0)


ZERO, ONE, HALF = Q5(0), Q5(1), Q5(Fraction(1, 2))
PHI = Q5(Fraction(1, 2), Fraction(1, 2))


def matmul(p, q):
    return tuple(tuple(sum((p[i][k] * q[k][j] for k in range(3)), ZERO) for j in range(3))
                 for i in range(3))


def transpose(p):
    return tuple(tuple(p[j][i] for j in range(3)) for i in range(3))


IDENTITY = ((ONE, ZERO, ZERO), (ZERO, ONE, ZERO), (ZERO, ZERO, ONE))


def rotation_about(axis, cos, sin_axis):
    """Rodrigues' rotation cos I + (1 - cos) a a^T / |a|^2 + [sin n]_x, with
    `axis` a (not normalised) and `sin_axis` = sin(angle) a / |a|, exactly."""
    scale = (ONE - cos) * sum((v * v for v in axis), ZERO).inverse()
    x, y, z = sin_axis
    cross = ((ZERO, -z, y), (z, ZERO, -x), (-y, x, ZERO))
    return tuple(tuple((cos if i == j else ZERO) + scale * axis[i] * axis[j] + cross[i][j]
                       for j in range(3)) for i in range(3))


def generators():
    two = ((-ONE, ZERO, ZERO), (ZERO, -ONE, ZERO), (ZERO, ZERO, ONE))
    three = ((ZERO, ZERO, ONE), (ONE, ZERO, ZERO), (ZERO, ONE, ZERO))
    # 72 degrees about (0, 1, phi): cos 72 = (phi - 1) / 2 and, since
    # |(0, 1, phi)|^2 = phi + 2 and sin 72 = sqrt((phi + 2) / 4),
    # sin 72 (0, 1, phi) / |(0, 1, phi)| = (0, 1/2, phi/2).
    five = rotation_about((ZERO, ONE, PHI), (PHI - ONE) * HALF, (ZERO, HALF, PHI * HALF))
    return two, three, five


def icosahedral_group():
    """The 60 rotations, identity first, as exact matrices: the closure of
    the generators under products, each checked a rotation."""
    gens = generators()
    for g, order in zip(gens, (2, 3, 5)):
        power = g
        for _ in range(order - 1):
            power = matmul(power, g)
        assert power == IDENTITY, f"a generator is not of order {order}"
    found, frontier = [IDENTITY], [IDENTITY]
    seen = {IDENTITY}
    while frontier:
        grown = []
        for m in frontier:
            for g in gens:
                p = matmul(m, g)
                if p not in seen:
                    seen.add(p)
                    found.append(p)
                    grown.append(p)
        frontier = grown
    assert len(found) == 60, f"{len(found)} rotations, not 60"
    for m in found:
        assert matmul(transpose(m), m) == IDENTITY, "an element is not orthogonal"
    return found


def rotations() -> np.ndarray:
    """The 60 rotations as doubles (60 x 3 x 3), identity first, checked:
    60 distinct, orthogonal to 1e-15, determinant 1."""
    exact = icosahedral_group()
    r = np.array([[[float(v) for v in row] for row in m] for m in exact])
    eye = np.eye(3)
    worst = max(np.abs(m.T @ m - eye).max() for m in r)
    assert worst <= 1e-15, f"rotations orthogonal only to {worst:.1e}"
    assert all(abs(np.linalg.det(m) - 1.0) < 1e-14 for m in r)
    gaps = [np.abs(r[a] - r[b]).max() for a, b in itertools.combinations(range(60), 2)]
    assert min(gaps) > 0.1, "two rotations coincide"
    return r


# --- the shell and the wedge ---------------------------------------------------------------

def shell_radii(residues: int, density: float, thickness: float,
                radius: float | None) -> tuple[float, float]:
    """(inner, outer) radius of a shell holding `residues` at `density`
    A^3 each (see the module's notes for the rule)."""
    volume = residues * density * 3.0 / (4.0 * math.pi)  # outer^3 - inner^3
    if radius is not None:
        if radius ** 3 < volume:
            raise ValueError(f"radius: a ball of {radius:g} A holds fewer than "
                             f"{residues} residues at {density:g} A^3 each")
        return (radius ** 3 - volume) ** (1.0 / 3.0), radius

    def inner_for(outer):
        return max(outer ** 3 - volume, 0.0) ** (1.0 / 3.0)

    # outer - inner(outer) falls as outer grows: bisect for the thickness.
    low, high = volume ** (1.0 / 3.0), volume ** (1.0 / 3.0) + 1e6
    for _ in range(200):
        mid = 0.5 * (low + high)
        low, high = (mid, high) if mid - inner_for(mid) > thickness else (low, mid)
    outer = high
    if inner_for(outer) < thickness:
        # inner = t, outer = 2t: 7 t^3 = volume.
        t = (volume / 7.0) ** (1.0 / 3.0)
        return t, 2.0 * t
    return inner_for(outer), outer


GENERIC = np.array([0.3141592653589793, 0.2718281828459045, 1.0])
"""The direction whose Dirichlet cell is the asymmetric wedge: on no
symmetry axis (its 60 images are distinct and far apart)."""


class Wedge:
    """The points of the shell closer (by angle) to g than to any other
    image R g, each face moved in by `margin` A."""

    def __init__(self, rots: np.ndarray, inner: float, outer: float, margin: float):
        g = GENERIC / np.linalg.norm(GENERIC)
        images = rots @ g
        faces = g[None, :] - images[1:]
        self.normals = faces / np.linalg.norm(faces, axis=1)[:, None]
        self.g, self.images = g, images
        self.inner, self.outer, self.margin = inner + margin, outer - margin, margin

    def contains(self, points: np.ndarray) -> np.ndarray:
        points = np.atleast_2d(points)
        r2 = (points * points).sum(1)
        shell = (r2 >= self.inner ** 2) & (r2 <= self.outer ** 2)
        return shell & ((points @ self.normals.T) >= self.margin).all(1)

    def fold(self, points: np.ndarray, rots: np.ndarray) -> np.ndarray:
        """Each point rotated into the (unshrunk) wedge: by R_k^T for the
        image R_k g it is closest to."""
        k = np.argmax(points @ self.images.T, axis=1)
        return np.einsum("nji,nj->ni", rots[k], points)


def wedge_sample(rng, wedge: Wedge, rots: np.ndarray, count: int) -> np.ndarray:
    """About `count` points spread evenly over the shrunk wedge."""
    out = []
    have = 0
    while have < count:
        d = rng.normal(size=(4 * count, 3))
        d /= np.linalg.norm(d, axis=1)[:, None]
        # Uniform in the shell's volume: r^3 uniform between the radii.
        lo, hi = (wedge.inner - wedge.margin) ** 3, (wedge.outer + wedge.margin) ** 3
        r = rng.uniform(lo, hi, size=len(d)) ** (1.0 / 3.0)
        p = wedge.fold(d * r[:, None], rots)
        p = p[wedge.contains(p)]
        out.append(p)
        have += len(p)
    return np.concatenate(out)[:count]


def region_seeds(rng, sample: np.ndarray, count: int) -> np.ndarray:
    """`count` seeds spread over the sample by Lloyd steps, so that their
    Voronoi cells have about equal volumes."""
    seeds = sample[rng.choice(len(sample), count, replace=False)].copy()
    for _ in range(12):
        owner = make_assembly.nearest(sample, seeds)
        for c in range(count):
            mine = sample[owner == c]
            if len(mine):
                seeds[c] = mine.mean(0)
    return seeds


# --- the walks -----------------------------------------------------------------------------

class Grid:
    """The residues placed so far, hashed into cubes of `cell` A, with
    removal (a walk backs up)."""

    def __init__(self, cell: float):
        self.cell = cell
        self.cubes: dict[tuple[int, int, int], list[int]] = {}
        self.points: list[np.ndarray] = []

    def _key(self, p):
        return tuple(int(v) for v in np.floor(p / self.cell))

    def add(self, p: np.ndarray) -> None:
        self.cubes.setdefault(self._key(p), []).append(len(self.points))
        self.points.append(p)

    def pop(self) -> None:
        p = self.points.pop()
        self.cubes[self._key(p)].remove(len(self.points))

    def clear_of(self, p: np.ndarray, ignore: int, distance: float) -> bool:
        """Whether every placed residue but `ignore` is at least `distance`
        from p (cubes at least `distance` wide, so one cube away is enough)."""
        cx, cy, cz = self._key(p)
        limit = distance * distance
        for dx in (-1, 0, 1):
            for dy in (-1, 0, 1):
                for dz in (-1, 0, 1):
                    for k in self.cubes.get((cx + dx, cy + dy, cz + dz), ()):
                        if k != ignore:
                            d = self.points[k] - p
                            if float(d @ d) < limit:
                                return False
        return True


def starts(sample: np.ndarray, seeds: np.ndarray) -> np.ndarray:
    """Where each region's walk starts: its sample point nearest its seed
    (the seed, a mean, may lie in the hollow of a curved shell)."""
    owner = make_assembly.nearest(sample, seeds)
    out = np.empty_like(seeds)
    for c in range(len(seeds)):
        mine = sample[owner == c]
        out[c] = mine[np.argmin(((mine - seeds[c]) ** 2).sum(1))]
    return out


def unit_walks(rng, wedge: Wedge, seeds: np.ndarray, first_steps: np.ndarray,
               sizes: list[int], min_distance: float) -> np.ndarray:
    """The asymmetric unit: one self-avoiding walk per region, in order."""
    grid = Grid(min_distance)
    s2 = (seeds * seeds).sum(1)

    def inside(q: np.ndarray, c: int) -> np.ndarray:
        ok = wedge.contains(q)
        return ok & (np.argmin(s2[None, :] - 2.0 * q @ seeds.T, axis=1) == c)

    for c, size in enumerate(sizes):
        start = len(grid.points)
        first = first_steps[c]
        if not (inside(first[None, :], c)[0] and grid.clear_of(first, -1, min_distance)):
            raise RuntimeError("a region's seed is not clear of the residues placed")
        grid.add(first)
        backups, depth = 0, 1
        while len(grid.points) - start < size:
            here = grid.points[-1]
            d = rng.normal(size=(TRIES, 3))
            q = here + STEP * d / np.linalg.norm(d, axis=1)[:, None]
            placed = False
            for candidate in q[inside(q, c)]:
                if grid.clear_of(candidate, len(grid.points) - 1, min_distance):
                    grid.add(candidate)
                    placed, depth = True, 1
                    break
            if placed:
                continue
            # Trapped: back up (further each time in a row) and walk on.
            backups += 1
            if backups > 200 * size:
                raise RuntimeError(f"chain {c + 1} of the unit is trapped: its region is too "
                                   f"crowded at this density (try a larger --density)")
            for _ in range(min(depth, len(grid.points) - start - 1)):
                grid.pop()
            depth = min(depth * 2, 32)
    return np.array(grid.points)


# --- the capsid ----------------------------------------------------------------------------

def build(triangulation: int, unit_residues: int, density: float, thickness: float,
          radius: float | None, min_distance: float, seed: int):
    """Coordinates (60 N x 3, copy after copy), each residue's chain number,
    the rotations and the shell's radii."""
    rots = rotations()
    inner, outer = shell_radii(60 * unit_residues, density, thickness, radius)
    wedge = Wedge(rots, inner, outer, 0.5 * min_distance)
    rng = np.random.default_rng(seed)
    sample = wedge_sample(rng, wedge, rots, max(4000, 400 * triangulation))
    seeds = region_seeds(rng, sample, triangulation)
    sizes = [unit_residues // triangulation + (1 if t < unit_residues % triangulation else 0)
             for t in range(triangulation)]
    unit = unit_walks(rng, wedge, seeds, starts(sample, seeds), sizes, min_distance)
    xyz = np.einsum("kij,nj->kni", rots, unit).reshape(-1, 3)
    chain_of_unit = np.repeat(np.arange(triangulation), sizes)
    owner = (np.arange(60)[:, None] * triangulation + chain_of_unit[None, :]).reshape(-1)
    return xyz, owner, rots, (inner, outer)


def closest_approach(xyz: np.ndarray, owner: np.ndarray) -> float:
    """The smallest distance between two residues that are not consecutive
    in one chain."""
    from scipy.spatial import cKDTree

    pairs = cKDTree(xyz).query_pairs(2.0 * STEP, output_type="ndarray")
    bonded = (owner[pairs[:, 0]] == owner[pairs[:, 1]]) & \
        (np.abs(pairs[:, 0] - pairs[:, 1]) == 1)
    pairs = pairs[~bonded]
    if not len(pairs):
        return math.inf
    d = xyz[pairs[:, 0]] - xyz[pairs[:, 1]]
    return float(np.sqrt((d * d).sum(1)).min())


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("-T", "--triangulation", type=int, default=1,
                        help="chains in the asymmetric unit (1, 3, 4, 7, 13, ...)")
    parser.add_argument("-N", "--unit-residues", type=int, default=150,
                        help="residues of the asymmetric unit")
    parser.add_argument("--radius", type=float, help="the shell's outer radius (A)")
    parser.add_argument("--thickness", type=float, default=40.0, help="the shell's thickness (A)")
    parser.add_argument("--density", type=float, default=130.0, help="A^3 of shell per residue")
    parser.add_argument("--min-distance", type=float, default=3.6,
                        help="closest approach of residues that are not neighbours (A)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("-o", "--out", type=pathlib.Path, required=True,
                        help="the mmCIF file (.cif or .cif.gz)")
    args = parser.parse_args(argv)
    if args.triangulation < 1 or args.unit_residues < 3 * args.triangulation:
        parser.error("at least 1 chain in the unit and 3 residues a chain")
    if args.density <= 0 or args.thickness <= 0 or args.min_distance <= 0:
        parser.error("a positive density, thickness and minimum distance")
    if args.min_distance >= STEP:
        parser.error(f"--min-distance must be below the {STEP} A step")
    try:
        xyz, owner, _, (inner, outer) = build(args.triangulation, args.unit_residues,
                                              args.density, args.thickness, args.radius,
                                              args.min_distance, args.seed)
    except (ValueError, RuntimeError) as e:
        print(f"make_capsid.py: {e}", file=sys.stderr)
        return 2
    closest = closest_approach(xyz, owner)
    if closest < args.min_distance - 1e-9:
        print(f"make_capsid.py: residues {closest:.3f} A apart, closer than "
              f"{args.min_distance:g} A", file=sys.stderr)
        return 1
    args.out.parent.mkdir(parents=True, exist_ok=True)
    make_assembly.write_mmcif(args.out, xyz, owner, args.seed,
                              f"CAPSID_T{args.triangulation}_{args.unit_residues}",
                              decimals=DECIMALS)
    print(f"{args.out}: {len(xyz)} residues in {owner.max() + 1} chains (60 x "
          f"{args.triangulation}), shell {inner:.1f} A to {outer:.1f} A, closest approach "
          f"{closest:.2f} A", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
