"""Pictures of coevolution: score heatmaps and contact maps."""

from __future__ import annotations

import pathlib
from typing import Mapping, Sequence

import numpy as np

from ._backend import pyplot, save
from .enm import residue_ticks


def plot_heatmaps(results: Mapping[str, np.ndarray], tops: Mapping[str, Sequence],
                  path: pathlib.Path, title: str) -> None:
    """Score matrices as heatmaps, two by two, their top pairs circled.

    Parameters
    ----------
    results : mapping of str to (ncol, ncol) numpy.ndarray
        Score matrices by method name (up to four are drawn, in order).
    tops : mapping of str to sequence of (i, j, score)
        The pairs to mark on each (0-based columns).
    path : pathlib.Path
        The picture (.png, .pdf, .svg).
    title : str
        The figure's title.

    Examples
    --------
    >>> plot_heatmaps({"sumi": mi}, {"sumi": top_pairs(mi, 10)}, "mi.png", "kinase")  # doctest: +SKIP
    """
    plt = pyplot()
    fig, axes = plt.subplots(2, 2, figsize=(11, 10), constrained_layout=True)
    for ax, method in zip(axes.flat, results):
        shown = results[method].copy()
        np.fill_diagonal(shown, np.nan)  # the diagonal holds column entropies
        image = ax.imshow(shown, cmap="viridis", origin="lower", interpolation="nearest",
                          extent=(0.5, shown.shape[0] + 0.5, 0.5, shown.shape[0] + 0.5))
        fig.colorbar(image, ax=ax, shrink=0.85, label="bits")
        for i, j, _ in tops[method]:
            ax.plot([j + 1, i + 1], [i + 1, j + 1], "o", mfc="none", mec="red", ms=7, mew=1.2)
        ax.set_title(f"{method.upper()} (red: top pairs)")
        ax.set_xlabel("column")
        ax.set_ylabel("column")
    fig.suptitle(title)
    save(fig, path)


def plot_contact_map(structure, columns: Mapping[int, int], pairs, contact: np.ndarray,
                     top: np.ndarray, label: str, path: pathlib.Path, title: str) -> None:
    """True contacts above the diagonal, the pairs `top` below it (hits and
    misses in two colours), both axes in the structure's residue numbers.

    Parameters
    ----------
    structure : tolvanex.Structure
        Gives the residue numbers and chains.
    columns : mapping of int to int
        Alignment column -> residue index.
    pairs : (i, j) arrays of alignment columns
        The pairs ranked.
    contact : (P,) bool numpy.ndarray
        Which of the pairs are in contact.
    top : numpy.ndarray
        Indices into the pairs of those to mark.
    label : str
        Legend label of the marked pairs.
    path : pathlib.Path
        The picture.
    title : str
        The figure's title.

    Examples
    --------
    >>> i, j = mapped_pairs(match["columns"], s.numbers, 6)  # doctest: +SKIP
    >>> near = pairs_in_contact(s.beta, match["columns"], i, j, 8.0)  # doctest: +SKIP
    >>> plot_contact_map(s, match["columns"], (i, j), near, ranked_first(mi[i, j], len(i) // 2),
    ...                  "top L/2", "map.png", "1iep")  # doctest: +SKIP
    """
    plt = pyplot()
    # Residues by their index in chain order (so that 52, 52A and 53 stand
    # apart, in the file's order), labelled with their residue numbers.
    ni = np.array([columns[c] for c in pairs[0]], dtype=np.int64)
    nj = np.array([columns[c] for c in pairs[1]], dtype=np.int64)
    hit, miss = top[contact[top]], top[~contact[top]]
    fig, ax = plt.subplots(figsize=(8.5, 8.5), constrained_layout=True)
    ax.scatter(ni[contact], nj[contact], s=5, marker="s", color="0.3", lw=0,
               label=f"contacts ({int(contact.sum())})")
    ax.scatter(nj[hit], ni[hit], s=16, marker="s", color="tab:blue", lw=0,
               label=f"{label}: in contact ({len(hit)})")
    ax.scatter(nj[miss], ni[miss], s=16, marker="s", color="tab:red", lw=0,
               label=f"{label}: not in contact ({len(miss)})")
    mapped = sorted(columns.values())
    first, last = int(mapped[0]), int(mapped[-1])
    low, high = first - 2, last + 2
    ax.plot([low, high], [low, high], color="0.75", lw=0.8)
    ax.set_xlim(low, high)
    ax.set_ylim(low, high)
    ax.set_aspect("equal")
    ticks, labels = residue_ticks(structure, first, last + 1, 12)
    ax.set_xticks(ticks, labels)
    ax.set_yticks(ticks, labels)
    chain = structure.chains[columns[int(pairs[0][0])]]
    ax.set_xlabel(f"residue number (chain {chain})")
    ax.set_ylabel(f"residue number (chain {chain})")
    ax.legend(loc="upper center", bbox_to_anchor=(0.5, -0.07), ncol=3, fontsize=9,
              frameon=False)
    ax.set_title(title, fontsize=10)
    save(fig, path)
