#!/usr/bin/python3
"""Synthetic protein alignments with planted couplings, for the direct
coupling benchmarks (mean field, pseudo-likelihood) and their peers.

    /usr/bin/python3 bench/synthetic_alignment.py ROWS COLS OUT.fasta [--seed S]

writes OUT.fasta and OUT.pairs.tsv (the planted pairs, columns from 1). The
model, chosen to be cheap at 20000 x 800 and to give a ranking something to
find:
- each column draws its own amino-acid profile (a Dirichlet(0.5) over the
  20 amino acids) and a gap rate (5% on average);
- sequences descend from ROWS / 4 ancestors drawn from the profiles, each
  sequence its ancestor with 30% of its columns redrawn: families of
  similar sequences, which sequence weights must down-weigh;
- COLS / 2 planted pairs (i, j), j - i >= 6, each column the target j of at
  most one pair: in 70% of the sequences the residue at j is a fixed random
  permutation of the residue at i (where i holds no gap).
Everything follows from the seed (default 1).
"""

from __future__ import annotations

import argparse
import pathlib
import sys

import numpy as np

AMINO = np.frombuffer(b"ACDEFGHIKLMNPQRSTVWY", np.uint8)


def planted_pairs(rng: np.random.Generator, cols: int) -> list[tuple[int, int]]:
    pairs, targets = [], set()
    want = cols // 2
    while len(pairs) < want:
        i, j = sorted(rng.integers(0, cols, 2).tolist())
        if j - i >= 6 and j not in targets and (i, j) not in pairs:
            pairs.append((i, j))
            targets.add(j)
    return pairs


def generate(rows: int, cols: int, seed: int = 1):
    """(letters: rows x cols uint8, planted pairs: list of (i, j) 0-based)."""
    rng = np.random.default_rng(seed)
    profiles = rng.dirichlet(np.full(20, 0.5), size=cols)
    gap_rate = rng.beta(1.0, 19.0, size=cols)
    cumulative = np.cumsum(profiles, axis=1)

    def draw(n: int) -> np.ndarray:
        u = rng.random((n, cols))
        states = (u[:, :, None] > cumulative[None, :, :]).sum(axis=2).clip(0, 19)
        states[rng.random((n, cols)) < gap_rate] = 20
        return states.astype(np.int8)

    ancestors = draw(max(1, rows // 4))
    states = ancestors[rng.integers(0, len(ancestors), rows)]
    redraw = rng.random((rows, cols)) < 0.30
    states = np.where(redraw, draw(rows), states)
    pairs = planted_pairs(rng, cols)
    for i, j in pairs:
        permutation = rng.permutation(20)
        coupled = (rng.random(rows) < 0.70) & (states[:, i] < 20)
        states[coupled, j] = permutation[states[coupled, i]]
    letters = np.where(states < 20, AMINO[np.minimum(states, 19)], ord("-")).astype(np.uint8)
    return letters, pairs


def write(path: pathlib.Path, letters: np.ndarray, pairs) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path, "wb") as out:
        for k, row in enumerate(letters):
            out.write(b">s%d\n%s\n" % (k, row.tobytes()))
    with open(path.with_suffix(".pairs.tsv"), "w") as out:
        out.write("i\tj\n")
        for i, j in pairs:
            out.write(f"{i + 1}\t{j + 1}\n")


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("rows", type=int)
    parser.add_argument("cols", type=int)
    parser.add_argument("out", type=pathlib.Path)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args(argv)
    letters, pairs = generate(args.rows, args.cols, args.seed)
    write(args.out, letters, pairs)
    print(f"wrote {args.out} ({args.rows} x {args.cols}, {len(pairs)} planted pairs)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
