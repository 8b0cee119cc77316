"""Synthetic protein alignments for the pseudo-likelihood benchmark,
deterministic from a seed.

A random ancestor of L residues evolves down a binary tree (every branch
mutates each site with probability `rate` to a random amino acid); L/4
planted pairs of columns co-vary: whenever a branch mutates the first column
of a pair, the second takes a fixed permutation of its new residue. The
first N leaves are kept, then 5% of the cells become gaps. Written as FASTA
(names s0, s1, ...) and as a flat file (one sequence per line, for
FreeContact).

    /usr/bin/python3 bench/plm_synthetic.py ROWS COLS OUT.fasta [--seed 1]
"""

from __future__ import annotations

import argparse
import pathlib

import numpy as np

AMINO = np.frombuffer(b"ACDEFGHIKLMNPQRSTVWY", dtype="S1")


def alignment(rows: int, cols: int, seed: int = 1, rate: float = 0.04) -> tuple[np.ndarray, list]:
    """(rows, cols) codes 0..20 (20: gap) and the planted pairs."""
    rng = np.random.default_rng(seed)
    order = rng.permutation(cols)
    pairs = [(int(order[2 * k]), int(order[2 * k + 1])) for k in range(cols // 4)]
    first = np.array([i for i, _ in pairs], dtype=np.int64)
    second = np.array([j for _, j in pairs], dtype=np.int64)
    perms = np.array([rng.permutation(20) for _ in pairs])
    level = rng.integers(0, 20, (1, cols))
    for i, j, p in zip(first, second, perms):
        level[0, j] = p[level[0, i]]
    while level.shape[0] < rows:
        child = np.repeat(level, 2, axis=0)
        hit = rng.random(child.shape) < rate
        child[hit] = rng.integers(0, 20, int(hit.sum()))
        moved = hit[:, first]
        follow = perms[np.arange(len(pairs)), child[:, first]]
        child[:, second] = np.where(moved, follow, child[:, second])
        level = child
    codes = level[rng.permutation(level.shape[0])[:rows]]
    codes[rng.random(codes.shape) < 0.05] = 20
    return codes.astype(np.int32), pairs


def write(codes: np.ndarray, fasta: pathlib.Path) -> pathlib.Path:
    """Writes FASTA and, beside it, the flat file; returns the flat file."""
    letters = np.append(AMINO, np.frombuffer(b"-", dtype="S1"))[codes]
    lines = [row.tobytes().decode() for row in letters]
    fasta.write_text("".join(f">s{k}\n{line}\n" for k, line in enumerate(lines)))
    flat = fasta.with_suffix(".flat")
    flat.write_text("".join(line + "\n" for line in lines))
    return flat


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("rows", type=int)
    parser.add_argument("cols", type=int)
    parser.add_argument("out", type=pathlib.Path)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    codes, _ = alignment(args.rows, args.cols, args.seed)
    write(codes, args.out)


if __name__ == "__main__":
    main()
