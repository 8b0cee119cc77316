"""Pictures of elastic networks: fluctuations along the chain."""

from __future__ import annotations

import pathlib

import numpy as np

from ._backend import pyplot


def plot_fluctuations(structure, msf: np.ndarray, r: float, path: pathlib.Path,
                      title: str) -> None:
    """Experimental B-factors and the scaled predicted fluctuations along
    the chain, chains marked.

    Parameters
    ----------
    structure : tolvanex.Structure
        Gives the B-factors and the chains.
    msf : (N,) numpy.ndarray
        Predicted mean-square fluctuations, one per C-alpha atom.
    r : float
        Their Pearson correlation with the B-factors, for the title.
    path : pathlib.Path
        The picture (.png, .pdf, .svg).
    title : str
        The figure's title.
    """
    plt = pyplot()
    b = structure.bfactors
    scale = float(msf @ b / (msf @ msf))  # least-squares factor from MSF to B
    fig, ax = plt.subplots(figsize=(12, 4.5), constrained_layout=True)
    x = np.arange(1, len(b) + 1)
    ax.plot(x, b, color="black", lw=1.2, label="experimental B-factor")
    ax.plot(x, scale * msf, color="tab:orange", lw=1.2,
            label=f"predicted MSF x {scale:.3g} (least squares)")
    for chain, start, stop in structure.chain_spans():
        if start:
            ax.axvline(start + 0.5, color="grey", ls=":", lw=1)
        ax.text((start + stop) / 2 + 0.5, ax.get_ylim()[1], f"chain {chain}", ha="center",
                va="bottom", fontsize=9)
    ax.set_xlabel("C-alpha atom (chain order)")
    ax.set_ylabel("B-factor (A^2)")
    ax.set_title(f"{title}  (Pearson r = {r:.3f})", pad=16)
    ax.legend(loc="upper left")
    fig.savefig(path, dpi=110)
    plt.close(fig)
