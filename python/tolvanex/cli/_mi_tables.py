"""The tables ``tolvanex mi`` prints and writes: the top pairs on standard
output, every ranked pair as a table, and the file names of -o DIR."""

from __future__ import annotations

import pathlib
from typing import Sequence

import numpy as np

import tolvanex
import tolvanex.analysis
from tolvanex._words import plural

from ._common import info


def _write_pairs(args, scores, heading, numbers, structure, mapping, out) -> None:
    """Every ranked pair as a table (original columns, from 1; -1 where a
    residue number is unknown)."""
    pairs = tolvanex.analysis.ranked_pairs(scores, args.separation, numbers)
    i, j = pairs[:, 0], pairs[:, 1]
    head = ["rank", "column_i", "column_j"]
    cells = [np.arange(1, len(i) + 1), i + 1, j + 1]
    if numbers is not None:
        head += ["residue_i", "residue_j"]
        cells += [numbers[i], numbers[j]]
    if mapping is not None:
        number = np.asarray(structure.numbers)
        head += ["structure_residue_i", "structure_residue_j"]
        cells += [np.array([number[mapping[c]] if c in mapping else -1 for c in side],
                           dtype=np.int64) for side in (i, j)]
    head.append(heading.replace(" (bits)", "_bits").replace(" (nats)", "_nats")
                .replace(" ", "_"))
    cells.append(scores[i, j])
    if mapping is not None:
        head += ["cb_distance_A", "ca_distance_A"]
        cells += [tolvanex.analysis.pair_distances(structure.beta, mapping, i, j),
                  tolvanex.analysis.pair_distances(structure.coords, mapping, i, j)]
    columns = [c.tolist() for c in cells]
    rows = list(zip(*columns))
    with out.writing(args.pairs, "--pairs") as path:
        tolvanex.write_table(head, rows, path, "--pairs")
    out.report(f"wrote {plural(len(rows), 'ranked pair')} to {args.pairs}")


def output_names(paths: Sequence[pathlib.Path]) -> list[str]:
    """One file name per input for ``-o DIR``: the input's base name without
    its extensions (``family.sto.gz`` -> ``family.npy``), numbered where two
    would clash; only the base name is used, so nothing lands outside DIR."""
    taken: dict[str, int] = {}
    names = []
    for path in paths:
        stem = "stdin" if str(path) == "-" else path.name.split(".")[0] or "alignment"
        count = taken.get(stem, 0) + 1
        taken[stem] = count
        names.append(f"{stem}.npy" if count == 1 else f"{stem}-{count}.npy")
    return names


def print_top_pairs(scores: np.ndarray, count: int, separation: int, heading: str,
                    numbers: np.ndarray | None = None, mapped=None) -> None:
    """Prints the `count` highest-scoring column pairs as an aligned table.

    Parameters
    ----------
    scores : (ncol, ncol) numpy.ndarray
        A symmetric score matrix (NaN for dropped columns).
    count : int
        How many pairs to list, best first.
    separation : int
        Least distance of a listed pair's columns (residue numbers when
        `numbers` is given).
    heading : str
        The score column's title.
    numbers : (ncol,) int array, optional
        The reference sequence's residue number of each column (-1: none),
        printed beside the columns.
    mapped : (structure, mapping), optional
        The structure's residue numbers and C-beta distances are printed too.
    """
    ranked = tolvanex.analysis.ranked_pairs(scores, separation, numbers)[:count]
    if len(ranked) < count:
        info(f"{plural(len(ranked), 'pair')} of columns at least {separation} apart "
             f"{'has' if len(ranked) == 1 else 'have'} a finite score")
    width = max(len(heading), 10)
    head = f"{'rank':>4}  {'column i':>8}  {'column j':>8}"
    if numbers is not None:
        head += f"  {'residue i':>9}  {'residue j':>9}"
    if mapped is not None:
        head += f"  {'in pdb i':>8}  {'in pdb j':>8}"
    print(head + f"  {heading:>{width}}" + ("  C-beta (A)" if mapped is not None else ""))
    for rank, (i, j) in enumerate(ranked.tolist(), 1):
        line = f"{rank:>4}  {i + 1:>8}  {j + 1:>8}"
        if numbers is not None:
            line += f"  {numbers[i]:>9}  {numbers[j]:>9}"
        if mapped is not None:
            structure, mapping = mapped
            shown = [str(structure.numbers[mapping[c]]) if c in mapping else "-" for c in (i, j)]
            line += f"  {shown[0]:>8}  {shown[1]:>8}"
        line += f"  {scores[i, j]:>{width}.4f}"
        if mapped is not None:
            d = tolvanex.analysis.pair_distances(structure.beta, mapping, np.array([i]),
                                                 np.array([j]))[0]
            line += f"  {d:>10.1f}" if np.isfinite(d) else f"  {'-':>10}"
        print(line)
