"""Pictures of elastic networks: fluctuations along the chains and the
cross-correlation map."""

from __future__ import annotations

import pathlib

import numpy as np

from ..analysis.enm import bfactor_fit
from ._backend import pyplot


def plot_fluctuations(structure, msf: np.ndarray, r: float, path: pathlib.Path,
                      title: str) -> None:
    """Experimental B-factors and the scaled predicted fluctuations along
    the chain: one panel per chain (each with its own Pearson r), gaps
    marked.

    Parameters
    ----------
    structure : tolvanex.Structure
        Gives the B-factors, the chains, the residue numbers and the gaps.
    msf : (N,) numpy.ndarray
        Predicted mean-square fluctuations, one per C-alpha atom.
    r : float
        Their Pearson correlation with the B-factors, for the title.
    path : pathlib.Path
        The picture (.png, .pdf, .svg).
    title : str
        The figure's title.

    Examples
    --------
    >>> plot_fluctuations(s, result.fluctuations, 0.57, "f.png", "1ubq")  # doctest: +SKIP
    """
    plt = pyplot()
    msf = np.asarray(msf, dtype=np.float64)
    b = structure.bfactors
    scale = bfactor_fit(msf, b).scale  # one least-squares factor from MSF to B for every chain
    # B-factors all equal carry nothing to scale by: the prediction is drawn
    # as it is, on its own axis.
    scaled = bool(np.isfinite(scale))
    spans = structure.chain_spans()
    fig, axes = plt.subplots(len(spans), 1, figsize=(12, 3.2 + 2.3 * len(spans)),
                             constrained_layout=True, squeeze=False)
    gaps = getattr(structure, "gaps", [])
    for ax, (chain, start, stop) in zip(axes[:, 0], spans):
        x = np.asarray(structure.numbers[start:stop])
        part_b, part_m = b[start:stop], msf[start:stop]
        # A break in the line at each gap: the missing residues are not drawn.
        cuts = [g.after - start for g in gaps if start < g.after < stop]
        own = ax if scaled else ax.twinx()
        for lo, hi in zip([0] + cuts, cuts + [stop - start]):
            ax.plot(x[lo:hi], part_b[lo:hi], color="black", lw=1.2,
                    label="experimental B-factor" if lo == 0 else None)
            own.plot(x[lo:hi], (scale if scaled else 1.0) * part_m[lo:hi], color="tab:orange",
                     lw=1.2, label=(f"predicted MSF x {scale:.3g} (least squares)" if scaled
                                    else "predicted MSF, unscaled (the B-factors are all "
                                         "equal)") if lo == 0 else None)
        if not scaled:
            own.set_ylabel("predicted MSF (A^2 per unit spring)")
            own.legend(loc="upper right", fontsize=8)
        for cut in cuts:
            ax.axvspan(x[cut - 1], x[cut], color="grey", alpha=0.15, lw=0)
        chain_r = bfactor_fit(part_m, part_b).r if stop - start > 2 else float("nan")
        part_r = f"r = {chain_r:.3f}" if np.isfinite(chain_r) else "r undefined"
        ax.set_title(f"chain {chain or '(blank)'}: {stop - start} C-alpha atoms, {part_r}"
                     + (f", {len(cuts)} gap{'s' if len(cuts) > 1 else ''}" if cuts else ""),
                     fontsize=10, loc="left")
        ax.set_ylabel("B-factor (A^2)")
        ax.legend(loc="upper left", fontsize=8)
    axes[-1, 0].set_xlabel("residue number")
    fig.suptitle(f"{title}  (Pearson r = {r:.3f})" if np.isfinite(r) else
                 f"{title}  (no correlation: the B-factors carry no information)"
                 if not scaled else f"{title}  (Pearson r undefined)")
    fig.savefig(path, dpi=110)
    plt.close(fig)


def plot_cross_correlations(structure, correlations: np.ndarray, path: pathlib.Path,
                            title: str) -> None:
    """The N x N cross-correlation map (-1 blue .. +1 red), chain borders
    drawn.

    Parameters
    ----------
    structure : tolvanex.Structure
        Gives the chains.
    correlations : (N, N) numpy.ndarray
        From `elastic_network(..., cross_correlations=True)`.
    path : pathlib.Path
        The picture (.png, .pdf, .svg).
    title : str
        The figure's title.

    Examples
    --------
    >>> plot_cross_correlations(s, result.cross_correlations, "c.png", "1ubq")  # doctest: +SKIP
    """
    plt = pyplot()
    n = correlations.shape[0]
    fig, ax = plt.subplots(figsize=(7.5, 6.5), constrained_layout=True)
    image = ax.imshow(correlations, cmap="RdBu_r", vmin=-1.0, vmax=1.0, origin="lower",
                      extent=(0.5, n + 0.5, 0.5, n + 0.5), interpolation="nearest")
    for chain, start, stop in structure.chain_spans():
        if start:
            ax.axvline(start + 0.5, color="black", lw=0.8)
            ax.axhline(start + 0.5, color="black", lw=0.8)
    ax.set_xlabel("C-alpha atom (chain order)")
    ax.set_ylabel("C-alpha atom (chain order)")
    ax.set_title(title)
    fig.colorbar(image, ax=ax, label="cross-correlation")
    fig.savefig(path, dpi=110)
    plt.close(fig)
