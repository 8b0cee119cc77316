#!/usr/bin/python3
"""Timings of the coevolution entries of libTolvanexModels on synthetic
inputs: the identity filter (greedy, N x kept x L comparisons), the APC of
an L x L matrix, the ranking of its pairs and precision at L/k.

    /usr/bin/python3 bench/coevolution_filters.py [--rows N] [--cols L] [--seed S]

The alignment: N / 20 ancestors of L random codes, each sequence one of
them with 8% of its columns redrawn (so the filter keeps about N / 20 at
0.8 identity, each row compared with every kept one before it).
"""

from __future__ import annotations

import argparse
import time

import numpy as np

import tolvanex
import tolvanex.analysis as analysis


def timed(what: str, call):
    start = time.perf_counter()
    result = call()
    print(f"{what:<48} {time.perf_counter() - start:8.3f} s")
    return result


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rows", type=int, default=20000)
    parser.add_argument("--cols", type=int, default=300)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rng = np.random.default_rng(args.seed)
    ancestors = rng.integers(0, 21, (max(1, args.rows // 20), args.cols))
    codes = ancestors[rng.integers(0, len(ancestors), args.rows)]
    redrawn = rng.random(codes.shape) < 0.08
    codes = np.where(redrawn, rng.integers(0, 21, codes.shape), codes).astype(np.int32)
    kept = timed(f"identity filter 0.8 of {args.rows} x {args.cols}",
                 lambda: analysis.identity_filter(codes, 0.8))
    print(f"  {int(kept.sum())} sequences kept")
    scores = rng.random((args.cols, args.cols))
    scores = scores + scores.T
    apc = timed(f"APC of {args.cols} x {args.cols}",
                lambda: analysis.average_product_correction(scores))
    pairs = timed("ranked pairs (separation 6)", lambda: analysis.ranked_pairs(apc, 6))
    contact = rng.random(len(pairs)) < 0.05
    values = apc[pairs[:, 0], pairs[:, 1]]
    timed("precision at L/10, L/5, L/2, L",
          lambda: analysis.precision_at(values, contact, analysis.depth_counts(args.cols)))


if __name__ == "__main__":
    main()
