"""Pictures of elastic networks: fluctuations along the chains and the
cross-correlation map.

Residues are placed by their position in chain order and labelled with
their residue numbers (and insertion codes), so that 52, 52A, 52B and 53
stand side by side in the file's order, and a numbering that jumps leaves
no empty stretch."""

from __future__ import annotations

import pathlib
from typing import Optional

import numpy as np

from ..analysis.enm import BfactorFits, bfactor_fits
from .._words import plural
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


MAX_CHAIN_PANELS = 4
"""Up to this many chains, one panel each; more (an assembly) are drawn in
one panel along the chains, their borders marked, so that the figure keeps
a printable size whatever the chain count."""

MAX_CHAIN_NAMES = 36  # chain names along an assembly's axis; more are thinned


def _panel_limits(b: np.ndarray, predicted: np.ndarray) -> tuple[float, float]:
    """The B-factors' range with room above, from 0 (B-factors are not
    negative); the prediction is shown within it (a loose terminus may be
    predicted far above any B-factor), and below 0 only where a negative
    offset puts it there."""
    top = float(max(b.max(), np.median(predicted), 0.0))
    low = float(min(b.min(), 0.0))
    span = top - low
    if span == 0.0:  # B-factors all 0: nothing gives the axis a size
        return 0.0, 1.0
    low = max(float(min(low, predicted.min())), low - 0.15 * span)
    return (low - 0.03 * span if low < 0.0 else 0.0), top + 0.12 * span


def _fit_legend(fit, kind: str) -> str:
    how = {"median/MAD": "median and MAD matched", "mean/SD": "mean and SD matched",
           "origin": "least squares through 0"}[kind]
    if kind == "origin":
        return f"predicted B = {fit.scale:.3g} {chr(0x00d7)} fluctuation ({how})"
    sign = "\u2212" if fit.offset < 0 else "+"
    return (f"predicted B = {fit.scale:.3g} {chr(0x00d7)} fluctuation {sign} "
            f"{abs(fit.offset):.3g} {ANGSTROM}{SQUARE} ({how})")


class _Profiles:
    """The two profiles a panel draws: B-factors and the prediction (the
    fit's line, or the fluctuation itself when the B-factors are all equal
    and carry nothing to scale by)."""

    def __init__(self, msf: np.ndarray, b: np.ndarray, fits: BfactorFits):
        self.b = b
        self.fits = fits
        self.fit = fits.fit
        self.kind = fits.kind
        self.scaled = bool(np.isfinite(self.fit.scale))
        self.predicted = self.fit.predicted(msf) if self.scaled else msf


def _pieces(start: int, stop: int, cuts) -> list[tuple[int, int]]:
    """The runs start .. stop split before each index of `cuts`."""
    edges = [start] + sorted({c for c in cuts if start < c < stop}) + [stop]
    return list(zip(edges[:-1], edges[1:]))


def _piece(ax, x: np.ndarray, y: np.ndarray, **style) -> None:
    """One run of a profile; a run of one residue (between two gaps) is a
    point, since a line through one point draws nothing."""
    ax.plot(x, y, marker="o" if len(x) == 1 else "None", ms=3.5, **style)


def _draw_profiles(ax, profiles: _Profiles, start: int, stop: int, cuts,
                   legend_at: str = "left"):
    """Both profiles of the residues start .. stop - 1 in `ax`, broken before
    each index of `cuts` (gaps, chain borders); the axis limits and the
    legend above the panel ("left", "center" or "right"), returned."""
    x = np.arange(start, stop)
    part_b, part_p = profiles.b[start:stop], profiles.predicted[start:stop]
    low, high = _panel_limits(part_b, part_p if profiles.scaled else part_b)
    own = None
    if not profiles.scaled:
        own = ax.twinx()
        own.set_ylabel("predicted fluctuation, unscaled (Å² per unit spring)")
        if part_p.min() >= 0.0 and part_p.max() > 0.0:
            own.set_ylim(0.0, 1.12 * float(part_p.max()))
    for n, (lo, hi) in enumerate(_pieces(start, stop, cuts)):
        k = slice(lo - start, hi - start)
        # Within the limits by construction: unclipped, so that a line on 0
        # is drawn whole.
        _piece(ax, x[k], part_b[k], color="black", lw=1.2, clip_on=False,
               label="experimental B-factor" if n == 0 else None)
        if own is None:
            _piece(ax, x[k], np.clip(part_p[k], low, high), color="tab:orange", lw=1.2,
                   label=_fit_legend(profiles.fit, profiles.kind) if n == 0 else None)
        else:
            _piece(own, x[k], part_p[k], color="tab:orange", lw=1.2,
                   label="predicted fluctuation, unscaled (the B-factors are all equal)"
                   if n == 0 else None)
    # On the B-factors' axis only when there is a line to draw there.
    if own is None:
        for beyond, edge, mark, words, extreme in (
                (part_p > high, high, "^", "above the axis (up to", part_p.max()),
                (part_p < low, low, "v", "below the axis (down to", part_p.min())):
            if beyond.any():
                ax.plot(x[beyond], np.full(int(beyond.sum()), edge), mark, color="tab:orange",
                        ms=5, clip_on=False,
                        label=f"{words} {extreme:.0f} {ANGSTROM}{SQUARE})")
    ax.set_xlim(start - 0.5, stop - 0.5)
    ax.set_ylim(low, high)
    ax.set_ylabel(f"B-factor ({ANGSTROM}{SQUARE})")
    # Above the panel: clear of the profiles.
    handles, names = ax.get_legend_handles_labels()
    if own is not None:
        more = own.get_legend_handles_labels()
        handles, names = handles + more[0], names + more[1]
    anchor = {"left": 0.0, "center": 0.5, "right": 1.0}[legend_at]
    return ax.legend(handles, names, loc=f"lower {legend_at}", bbox_to_anchor=(anchor, 1.0),
                     ncol=3, fontsize=8, frameon=False, borderaxespad=0.2)


GAP_INSET = 0.2
"""A gap's band stops this far (in residues) short of the residues on
either side, so that two gaps around one residue are two bands with that
residue between them."""


def _gap_band(gap, minimum: float = 0.0) -> tuple[float, float]:
    """Where a gap's band lies along the residues: between the two residues
    beside it, at least `minimum` wide (one residue among thousands is
    below a pixel)."""
    centre = (gap.before + gap.after) / 2
    half = max((gap.after - gap.before) / 2 - GAP_INSET, minimum / 2)
    return centre - half, centre + half


def _title_above_legend(ax, legend, text: str) -> None:
    """The panel's title at its left, on a line of its own above the
    legend, however long either is (side by side they ran into each
    other)."""
    fig = ax.figure
    height = legend.get_window_extent(fig.canvas.get_renderer()).height * 72.0 / fig.dpi
    ax.set_title(text, fontsize=10, loc="left", pad=height + 4.0)


def _chain_names(spans) -> tuple[list[float], list[str], str]:
    """Tick positions (the chains' centres) and names of every chain, or of
    one in k when there are more than MAX_CHAIN_NAMES; the axis's label."""
    step = -(-len(spans) // MAX_CHAIN_NAMES)
    shown = spans[::step]
    return ([(start + stop - 1) / 2 for _, start, stop in shown],
            [chain or "(blank)" for chain, _, _ in shown],
            "chain" + (f" (one in {step} named)" if step > 1 else ""))


def _chain_r(profiles: _Profiles, chain: str) -> float:
    """The chain's r as the library fitted it (NaN for too few nodes)."""
    found = profiles.fits.chain(chain)
    return found.fit.r if found is not None else float("nan")


def _gap_text(count: int) -> str:
    return f", {plural(count, 'gap')} (grey)" if count else ""


def _chain_panels(fig, structure, profiles: _Profiles, msf: np.ndarray, gaps) -> None:
    """One panel per chain, each with its residue numbers and Pearson r."""
    spans = structure.chain_spans()
    axes = fig.subplots(len(spans), 1, squeeze=False)[:, 0]
    for ax, (chain, start, stop) in zip(axes, spans):
        inside = [g for g in gaps if start < g.after < stop]
        cuts = [g.after for g in inside]
        legend = _draw_profiles(ax, profiles, start, stop, cuts, "left")
        for gap in inside:
            ax.axvspan(*_gap_band(gap), color="grey", alpha=0.2, lw=0)
        ticks, labels = residue_ticks(structure, start, stop, 16)
        ax.set_xticks(ticks, labels)
        chain_r = _chain_r(profiles, chain)
        part_r = f"r = {chain_r:.3f}" if np.isfinite(chain_r) else "r undefined"
        _title_above_legend(ax, legend, f"chain {chain or '(blank)'}: "
                            f"{plural(stop - start, 'C-alpha atom')}, "
                            f"{part_r}{_gap_text(len(cuts))}")
    axes[-1].set_xlabel("residue number")


def _assembly_panels(fig, structure, profiles: _Profiles, msf: np.ndarray, gaps) -> str:
    """Many chains: both profiles along every chain in one panel, a line at
    each chain border, and below it each chain's Pearson r at the chain's
    centre, the chains named along the axis. Returns what the panel shows,
    for the figure's title (the panel's own is taken by the legend)."""
    spans = structure.chain_spans()
    n = len(profiles.b)
    ax, strip = fig.subplots(2, 1, sharex=True, gridspec_kw=dict(height_ratios=(3, 1)))
    starts = [start for _, start, _ in spans[1:]]
    _draw_profiles(ax, profiles, 0, n, starts + [g.after for g in gaps], "center")
    # A gap at least a 600th of the axis wide: one residue among thousands
    # is below a pixel.
    for g in gaps:
        ax.axvspan(*_gap_band(g, n / 600), color="grey", alpha=0.3, lw=0)
    for start in starts:
        ax.axvline(start - 0.5, color="0.55", lw=0.5)
    ax.tick_params(labelbottom=False)
    centres = [(start + stop - 1) / 2 for _, start, stop in spans]
    rs = np.array([_chain_r(profiles, chain) for chain, _, _ in spans])
    strip.plot(centres, rs, "o", ms=3, color="tab:blue")
    if np.isfinite(rs).any():
        strip.set_ylim(min(0.0, float(np.nanmin(rs))) - 0.05, 1.0)
        strip.axhline(0.0, color="0.75", lw=0.6)
    else:
        strip.text(0.5, 0.5, "no chain has a Pearson r (too short, or its values all equal)",
                   transform=strip.transAxes, ha="center", va="center", fontsize=9, color="0.4")
        strip.set_yticks([])
    strip.set_ylabel("Pearson r\nper chain", fontsize=9)
    at, names, axis_label = _chain_names(spans)
    strip.set_xticks(at, names, rotation=90 if len(at) > 12 else 0, fontsize=7)
    strip.set_xlabel(axis_label)
    strip.grid(axis="y", color="0.9", lw=0.5)
    return (f"{len(spans)} chains in chain order, borders as lines"
            f"{_gap_text(len(gaps))}")


def fluctuations_figure(structure, msf, r: float, title: str,
                        fits: Optional[BfactorFits] = None):
    """The figure `plot_fluctuations` writes (for a caller that adds to it).

    Parameters
    ----------
    structure : tolvanex.Structure
    msf : (N,) numpy.ndarray or Fluctuations
        The fluctuations, or a result whose fluctuations and fits
        (`bfactor_fits`) are drawn.
    r : float
    title : str
    fits : BfactorFits, optional
        The fits to draw; by default the result's. Given a bare array and
        no fits, this function fits them itself, `bfactor_fits` of the
        array against the structure's B-factors and chains (the library's
        fit, so the same lines a result of these fluctuations holds).

    Returns
    -------
    matplotlib.figure.Figure

    Examples
    --------
    >>> fig = fluctuations_figure(s, result.fluctuations, 0.57, "1ubq")  # doctest: +SKIP
    """
    plt = pyplot()
    if fits is None:
        fits = getattr(msf, "bfactor_fits", None)
    msf = np.asarray(getattr(msf, "fluctuations", msf), dtype=np.float64)
    b = np.asarray(structure.bfactors, dtype=np.float64)
    # One line from fluctuation to B-factor for every chain, as the table's.
    if fits is None:
        fits = bfactor_fits(msf, b, structure.chains)
    profiles = _Profiles(msf, b, fits)
    chains = len(structure.chain_spans())
    gaps = getattr(structure, "gaps", [])
    shown = ""
    if chains <= MAX_CHAIN_PANELS:
        fig = plt.figure(figsize=(12, 3.2 + 2.3 * chains), constrained_layout=True)
        _chain_panels(fig, structure, profiles, msf, gaps)
    else:
        fig = plt.figure(figsize=(12, 7.0), constrained_layout=True)
        shown = "\n" + _assembly_panels(fig, structure, profiles, msf, gaps)
    atoms = f"over {plural(len(b), 'C-alpha atom')}"
    overall = (f"Pearson r = {r:.3f} {atoms}" if np.isfinite(r) else
               f"Pearson r undefined {atoms}" if profiles.scaled else
               f"{plural(len(b), 'C-alpha atom')}; no correlation: the B-factors carry no "
               "information")
    fig.suptitle(f"{title}\npredicted fluctuations and experimental B-factors, {overall}"
                 f"{shown}", fontsize=11)
    return fig


def plot_fluctuations(structure, msf, r: float, path: pathlib.Path,
                      title: str, fits: Optional[BfactorFits] = None) -> None:
    """Experimental B-factors and the predicted B-factors along the chain
    (the line of `bfactor_fit`, stated in the legend): one panel per chain
    (each with its own Pearson r, the title on a line above the legend),
    each gap a grey band of its own, a residue alone between two gaps
    drawn as a point between their bands, a prediction beyond the
    B-factors' range marked
    at the panel's edge, the B-factor axis from 0. More than
    MAX_CHAIN_PANELS chains (an assembly) are one panel along every chain,
    a line at each chain border, above a strip of each chain's Pearson r:
    the figure stays 1,320 x 770 pixels whatever the chain count.

    Parameters
    ----------
    structure : tolvanex.Structure
        Gives the B-factors, the chains, the residue numbers and the gaps.
    msf : (N,) numpy.ndarray or Fluctuations
        Predicted mean-square fluctuations, one per C-alpha atom, or the
        result of `elastic_network` with `bfactors`: its fluctuations, and
        its fits (`bfactor_fits`) are drawn as they are.
    r : float
        Their Pearson correlation with the B-factors, for the title.
    path : pathlib.Path
        The picture (.png, .pdf, .svg).
    title : str
        The figure's title (`network_title`).
    fits : BfactorFits, optional
        The line and the per-chain r to draw; by default the result's, else
        `bfactor_fits` of the structure's B-factors and chains.

    Examples
    --------
    >>> plot_fluctuations(s, result.fluctuations, 0.57, "f.png", "1ubq")  # doctest: +SKIP
    """
    fig = fluctuations_figure(structure, msf, r, title, fits)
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
    many = len(spans) > MAX_CHAIN_PANELS
    for _, start, _ in spans:
        if start:  # thinner between many chains, not to hide their blocks
            ax.axvline(start - 0.5, color="black", lw=0.3 if many else 0.8)
            ax.axhline(start - 0.5, color="black", lw=0.3 if many else 0.8)
    if many:
        # Residue numbers repeat in every chain: the axes name the chains.
        at, names, axis_label = _chain_names(spans)
        ax.set_xticks(at, names, rotation=90 if len(at) > 12 else 0, fontsize=7)
        ax.set_yticks(at, names, fontsize=7)
        ax.set_xlabel(axis_label)
        ax.set_ylabel(axis_label)
    else:
        _residue_axes(ax, structure, spans, n)
    fig.colorbar(image, ax=ax, label="cross-correlation", shrink=0.9, pad=0.02)
    fig.suptitle(f"{title}\ncross-correlations of the C-alpha atoms' motions", fontsize=11)
    return fig


def _residue_axes(ax, structure, spans, n: int) -> None:
    """A map's axes in residue numbers, the chains named above and beside it."""
    ticks, labels = [], []
    for _, start, stop in spans:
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


def plot_cross_correlations(structure, correlations: np.ndarray, path: pathlib.Path,
                            title: str) -> None:
    """The N x N cross-correlation map (-1 blue .. +1 red, a colour key),
    both axes in residue numbers, chain borders drawn and the chains named
    (for an assembly of many chains the axes name the chains instead).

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
    fits : BfactorFits, optional
        The line and the per-chain r to draw; by default the result's, else
        `bfactor_fits` of the structure's B-factors and chains.

    Examples
    --------
    >>> plot_cross_correlations(s, result.cross_correlations, "c.png", "1ubq")  # doctest: +SKIP
    """
    fig = cross_correlation_figure(structure, correlations, title)
    save(fig, path)
