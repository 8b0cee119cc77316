"""Pictures of elastic networks: fluctuations along the chains and the
cross-correlation map.

Residues are placed by their position in chain order and labelled with
their residue numbers (and insertion codes), so that 52, 52A, 52B and 53
stand side by side in the file's order, and a numbering that jumps leaves
no empty stretch."""

from __future__ import annotations

import pathlib

import numpy as np

from ..analysis.enm import bfactor_fit, fit_kind
from ._backend import pyplot, save

ANGSTROM = "\u00c5"
SQUARE = "\u00b2"
_NICE_STEPS = (1, 2, 5, 10, 20, 25, 50, 100, 200, 250, 500, 1000, 2000, 5000, 10000)


def springs_text(springs: str, cutoff: float) -> str:
    """The springs of a network, for a title: "unit springs within 15 Å".

    Parameters
    ----------
    springs : str
        "cutoff", "inverse-square", "hinsen", "function" or "constant".
    cutoff : float
        The contact radius in angstrom (inf: every pair).

    Returns
    -------
    str

    Examples
    --------
    >>> springs_text("inverse-square", float("inf"))
    '1/r² springs between every pair'
    """
    within = "between every pair" if cutoff == np.inf else f"within {cutoff:g} {ANGSTROM}"
    kind = {"cutoff": "unit springs", "inverse-square": f"1/r{SQUARE} springs",
            "hinsen": "Hinsen's C-alpha springs", "constant": "equal springs"}.get(
                springs, "springs of a given function")
    return f"{kind} {within}"


def network_title(name: str, result) -> str:
    """A picture's title: the structure, the model, its springs and cut-off,
    and the modes summed.

    Parameters
    ----------
    name : str
        The structure (its file's stem or its PDB id).
    result : Fluctuations
        From `elastic_network`.

    Returns
    -------
    str

    Examples
    --------
    >>> xyz = np.random.default_rng(1).normal(scale=4.0, size=(20, 3))
    >>> from tolvanex.analysis.enm import elastic_network
    >>> network_title("toy", elastic_network(xyz, "gnm", n_modes=5))
    'toy: GNM, unit springs within 10 Å, the 5 lowest non-zero modes'
    """
    modes = (f"every non-zero mode ({result.modes})" if result.all_modes
             else f"the {result.modes} lowest non-zero mode{'s' if result.modes > 1 else ''}")
    return (f"{name}: {result.model.upper()}, {springs_text(result.springs, result.cutoff)}, "
            f"{modes}")


def _residue_text(structure, k: int) -> str:
    return f"{structure.numbers[k]}{structure.insertion_codes[k]}"


def _tick_step(count: int, wanted: int) -> int:
    return next((s for s in _NICE_STEPS if count / s <= wanted), _NICE_STEPS[-1])


def residue_ticks(structure, start: int, stop: int, wanted: int = 10) -> tuple[list, list]:
    """Tick positions (indices in chain order) and labels (residue numbers
    with insertion codes) for the residues start .. stop - 1: at the
    residue numbers that are multiples of a round step, about `wanted` of
    them, and at the first residue when none is.

    Parameters
    ----------
    structure : tolvanex.Structure
        Gives the residue numbers and insertion codes.
    start, stop : int
        The span (0-based, stop excluded).
    wanted : int, default 10
        About how many ticks.

    Returns
    -------
    (list of int, list of str)

    Examples
    --------
    >>> residue_ticks(s, 0, 76)  # doctest: +SKIP
    ([9, 19, 29, 39, 49, 59, 69], ['10', '20', '30', '40', '50', '60', '70'])
    """
    step = _tick_step(stop - start, max(wanted, 1))
    at = [k for k in range(start, stop) if step == 1 or
          (structure.numbers[k] % step == 0 and not structure.insertion_codes[k])]
    if not at:
        at = [start]
    return at, [_residue_text(structure, k) for k in at]


def _panel_limits(b: np.ndarray, predicted: np.ndarray) -> tuple[float, float]:
    """The B-factors' range with room above; the prediction is shown
    within it (a loose terminus may be predicted far above any B-factor)."""
    top = float(max(b.max(), np.median(predicted), 0.0))
    low = float(min(b.min(), 0.0))
    span = top - low or 1.0
    low = max(float(min(low, predicted.min())), low - 0.15 * span)
    return low - 0.03 * span, top + 0.12 * span


def _fit_legend(fit, kind: str) -> str:
    how = {"median/MAD": "median and MAD matched", "mean/SD": "mean and SD matched",
           "origin": "least squares through 0"}[kind]
    if kind == "origin":
        return f"predicted B = {fit.scale:.3g} {chr(0x00d7)} fluctuation ({how})"
    sign = "\u2212" if fit.offset < 0 else "+"
    return (f"predicted B = {fit.scale:.3g} {chr(0x00d7)} fluctuation {sign} "
            f"{abs(fit.offset):.3g} {ANGSTROM}{SQUARE} ({how})")


def fluctuations_figure(structure, msf: np.ndarray, r: float, title: str):
    """The figure `plot_fluctuations` writes (for a caller that adds to it).

    Parameters
    ----------
    structure : tolvanex.Structure
    msf : (N,) numpy.ndarray
    r : float
    title : str

    Returns
    -------
    matplotlib.figure.Figure

    Examples
    --------
    >>> fig = fluctuations_figure(s, result.fluctuations, 0.57, "1ubq")  # doctest: +SKIP
    """
    plt = pyplot()
    msf = np.asarray(msf, dtype=np.float64)
    b = np.asarray(structure.bfactors, dtype=np.float64)
    # One line from fluctuation to B-factor for every chain, as the table's.
    fit = bfactor_fit(msf, b)
    kind = fit_kind(msf, b)
    # B-factors all equal carry nothing to scale by: the prediction is drawn
    # as it is, on its own axis.
    scaled = bool(np.isfinite(fit.scale))
    predicted = fit.predicted(msf) if scaled else msf
    spans = structure.chain_spans()
    fig, axes = plt.subplots(len(spans), 1, figsize=(12, 3.2 + 2.3 * len(spans)),
                             constrained_layout=True, squeeze=False)
    gaps = getattr(structure, "gaps", [])
    for ax, (chain, start, stop) in zip(axes[:, 0], spans):
        x = np.arange(start, stop)
        part_b, part_m, part_p = b[start:stop], msf[start:stop], predicted[start:stop]
        low, high = _panel_limits(part_b, part_p if scaled else part_b)
        if not scaled:
            own = ax.twinx()
            own.set_ylabel("predicted fluctuation, unscaled (Å² per unit spring)")
        # A break in the line at each gap: the missing residues are not drawn.
        cuts = [g.after - start for g in gaps if start < g.after < stop]
        for lo, hi in zip([0] + cuts, cuts + [stop - start]):
            ax.plot(x[lo:hi], part_b[lo:hi], color="black", lw=1.2,
                    label="experimental B-factor" if lo == 0 else None)
            if scaled:
                ax.plot(x[lo:hi], np.clip(part_p[lo:hi], low, high), color="tab:orange",
                        lw=1.2, label=_fit_legend(fit, kind) if lo == 0 else None)
            else:
                own.plot(x[lo:hi], part_p[lo:hi], color="tab:orange", lw=1.2,
                         label="predicted fluctuation, unscaled (the B-factors are all "
                               "equal)" if lo == 0 else None)
        # On the B-factors' axis only when there is a line to draw there.
        above = part_p > high if scaled else np.zeros(len(part_p), dtype=bool)
        below = part_p < low if scaled else np.zeros(len(part_p), dtype=bool)
        if above.any():
            ax.plot(x[above], np.full(int(above.sum()), high), "^", color="tab:orange", ms=5,
                    clip_on=False, label=f"above the axis (up to "
                                         f"{part_p.max():.0f} {ANGSTROM}{SQUARE})")
        if below.any():
            ax.plot(x[below], np.full(int(below.sum()), low), "v", color="tab:orange", ms=5,
                    clip_on=False, label=f"below the axis (down to "
                                         f"{part_p.min():.0f} {ANGSTROM}{SQUARE})")
        for cut in cuts:
            ax.axvspan(x[cut - 1], x[cut], color="grey", alpha=0.15, lw=0)
        ax.set_xlim(start - 0.5, stop - 0.5)
        ax.set_ylim(low, high)
        ticks, labels = residue_ticks(structure, start, stop, 16)
        ax.set_xticks(ticks, labels)
        chain_r = bfactor_fit(part_m, part_b).r if stop - start > 2 else float("nan")
        part_r = f"r = {chain_r:.3f}" if np.isfinite(chain_r) else "r undefined"
        ax.set_title(f"chain {chain or '(blank)'}: {stop - start} C-alpha atoms, {part_r}"
                     + (f", {len(cuts)} gap{'s' if len(cuts) > 1 else ''} (grey)" if cuts
                        else ""), fontsize=10, loc="left")
        ax.set_ylabel(f"B-factor ({ANGSTROM}{SQUARE})")
        # Above the panel, beside its title: clear of the profiles.
        handles, names = ax.get_legend_handles_labels()
        if not scaled:
            more = own.get_legend_handles_labels()
            handles, names = handles + more[0], names + more[1]
        ax.legend(handles, names, loc="lower right", bbox_to_anchor=(1.0, 1.0), ncol=3,
                  fontsize=8, frameon=False, borderaxespad=0.2)
    axes[-1, 0].set_xlabel("residue number")
    atoms = f"over {len(b)} C-alpha atoms"
    overall = (f"Pearson r = {r:.3f} {atoms}" if np.isfinite(r) else
               f"Pearson r undefined {atoms}" if scaled else
               f"{len(b)} C-alpha atoms; no correlation: the B-factors carry no information")
    fig.suptitle(f"{title}\npredicted fluctuations and experimental B-factors, {overall}",
                 fontsize=11)
    return fig


def plot_fluctuations(structure, msf: np.ndarray, r: float, path: pathlib.Path,
                      title: str) -> None:
    """Experimental B-factors and the predicted B-factors along the chain
    (the line of `bfactor_fit`, stated in the legend): one panel per chain
    (each with its own Pearson r), gaps shaded, a prediction beyond the
    B-factors' range marked at the panel's edge.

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
        The figure's title (`network_title`).

    Examples
    --------
    >>> plot_fluctuations(s, result.fluctuations, 0.57, "f.png", "1ubq")  # doctest: +SKIP
    """
    fig = fluctuations_figure(structure, msf, r, title)
    save(fig, path)


def cross_correlation_figure(structure, correlations: np.ndarray, title: str):
    """The figure `plot_cross_correlations` writes.

    Parameters
    ----------
    structure : tolvanex.Structure
    correlations : (N, N) numpy.ndarray
    title : str

    Returns
    -------
    matplotlib.figure.Figure

    Examples
    --------
    >>> fig = cross_correlation_figure(s, result.cross_correlations, "1ubq")  # doctest: +SKIP
    """
    plt = pyplot()
    n = correlations.shape[0]
    spans = structure.chain_spans()
    fig, ax = plt.subplots(figsize=(8.0, 7.4), constrained_layout=True)
    image = ax.imshow(correlations, cmap="RdBu_r", vmin=-1.0, vmax=1.0, origin="lower",
                      extent=(-0.5, n - 0.5, -0.5, n - 0.5), interpolation="nearest")
    ticks, labels = [], []
    for chain, start, stop in spans:
        if start:
            ax.axvline(start - 0.5, color="black", lw=0.8)
            ax.axhline(start - 0.5, color="black", lw=0.8)
        at, text = residue_ticks(structure, start, stop, max(2, round(12 * (stop - start) / n)))
        ticks += at
        labels += text
    ax.set_xticks(ticks, labels, rotation=90 if len(ticks) > 12 else 0)
    ax.set_yticks(ticks, labels)
    ax.set_xlabel("residue number")
    ax.set_ylabel("residue number")
    # The chains' names beside the map, centred on each chain's block.
    centres = [(start + stop - 1) / 2 for _, start, stop in spans]
    names = [f"chain {chain or '(blank)'}" for chain, _, _ in spans]
    top = ax.secondary_xaxis("top")
    top.set_xticks(centres, names)
    top.tick_params(length=0)
    right = ax.secondary_yaxis("right")
    right.set_yticks(centres, names, rotation=90, va="center")
    right.tick_params(length=0)
    fig.colorbar(image, ax=ax, label="cross-correlation", shrink=0.9, pad=0.02)
    fig.suptitle(f"{title}\ncross-correlations of the C-alpha atoms' motions", fontsize=11)
    return fig


def plot_cross_correlations(structure, correlations: np.ndarray, path: pathlib.Path,
                            title: str) -> None:
    """The N x N cross-correlation map (-1 blue .. +1 red, a colour key),
    both axes in residue numbers, chain borders drawn and the chains named.

    Parameters
    ----------
    structure : tolvanex.Structure
        Gives the chains, residue numbers and insertion codes.
    correlations : (N, N) numpy.ndarray
        From `elastic_network(..., cross_correlations=True)`.
    path : pathlib.Path
        The picture (.png, .pdf, .svg).
    title : str
        The figure's title (`network_title`).

    Examples
    --------
    >>> plot_cross_correlations(s, result.cross_correlations, "c.png", "1ubq")  # doctest: +SKIP
    """
    fig = cross_correlation_figure(structure, correlations, title)
    save(fig, path)
